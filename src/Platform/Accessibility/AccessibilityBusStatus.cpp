/*
 * Reads and writes the desktop accessibility switch on the session bus with blocking
 * org.freedesktop.DBus.Properties calls to the org.a11y.Bus launcher, each limited to half a
 * second. It also tells whether Qt's event dispatcher stays off GLib. The plain read keeps "no
 * answer in time" apart from "off"; the Boolean wrapper folds both into false.
 */
#include "Platform/Accessibility/AccessibilityBusStatus.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

namespace Platform {

namespace {
// Shared by reads and writes, so one call blocks its thread for at most this long.
constexpr int callTimeoutMs = 500;

QDBusMessage propertiesCall(const QString& method) {
    return QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                                          method);
}
} // namespace

std::optional<bool> readAccessibilityBusEnabled() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return false;
    }
    QDBusMessage call = propertiesCall("Get");
    call << QString("org.a11y.Status") << QString("IsEnabled");
    QDBusMessage reply = bus.call(call, QDBus::Block, callTimeoutMs);
    // Only NoReply and Timeout count as unanswered. Any other error, such as no launcher owning
    // the name, falls through to the check below and reads as off.
    if (reply.type() == QDBusMessage::ErrorMessage &&
        (reply.errorName() == "org.freedesktop.DBus.Error.NoReply" ||
         reply.errorName() == "org.freedesktop.DBus.Error.Timeout")) {
        return std::nullopt; // a busy bus, not an answer
    }
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return false;
    }
    // The Get reply's single argument is a variant; its content goes through QVariant::toBool.
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

bool isAccessibilityBusEnabled() {
    return readAccessibilityBusEnabled().value_or(false);
}

bool setAccessibilityBusEnabled(bool enabled) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return false;
    }
    QDBusMessage call = propertiesCall("Set");
    call << QString("org.a11y.Status") << QString("IsEnabled") << QVariant::fromValue(QDBusVariant(enabled));
    QDBusMessage reply = bus.call(call, QDBus::Block, callTimeoutMs);
    // Any method-return counts as success; the written value is not read back.
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool qtLeavesGlibDefaultContext() {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        // With no application yet, the variable decides, so a process that sets QT_NO_GLIB before
        // creating its application gets true here.
        return !qEnvironmentVariableIsEmpty("QT_NO_GLIB");
    }
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(application->thread());
    if (dispatcher == nullptr) {
        return !qEnvironmentVariableIsEmpty("QT_NO_GLIB");
    }
    // The dispatcher is told apart only by class name: any name containing "Glib" counts as
    // running on GLib's main context.
    return !QByteArray(dispatcher->metaObject()->className()).contains("Glib");
}

} // namespace Platform
