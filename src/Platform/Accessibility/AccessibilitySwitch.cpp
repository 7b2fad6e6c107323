#include "Platform/Accessibility/AccessibilitySwitch.h"

#include "Platform/Accessibility/AccessibilityBusStatus.h"

#include <dbus/dbus.h>
#include <string_view>

namespace Platform {

namespace {

constexpr const char* launcherName = "org.a11y.Bus";
constexpr const char* launcherPath = "/org/a11y/bus";
constexpr const char* statusInterface = "org.a11y.Status";
constexpr const char* enabledProperty = "IsEnabled";
constexpr int askTimeoutMs = 500; // as isAccessibilityBusEnabled() waits
// Each read takes in at most this many batches of signals: a switch flipped without end must not
// hold the reader.
constexpr int signalBatchCap = 8;

struct ErrorHolder {
    DBusError error;
    ErrorHolder() { dbus_error_init(&error); }
    ~ErrorHolder() { dbus_error_free(&error); }
};

struct MessageRef {
    DBusMessage* message;
    ~MessageRef() {
        if (message) {
            dbus_message_unref(message);
        }
    }
};

bool isString(DBusMessageIter& iterator, std::string_view wanted) {
    if (dbus_message_iter_get_arg_type(&iterator) != DBUS_TYPE_STRING) {
        return false;
    }
    const char* value = nullptr;
    dbus_message_iter_get_basic(&iterator, &value);
    return value != nullptr && wanted == value;
}

// The Boolean inside a variant, if it holds one.
std::optional<bool> booleanIn(DBusMessageIter& variant) {
    if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_VARIANT) {
        return std::nullopt;
    }
    DBusMessageIter inner;
    dbus_message_iter_recurse(&variant, &inner);
    if (dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_BOOLEAN) {
        return std::nullopt;
    }
    dbus_bool_t value = FALSE;
    dbus_message_iter_get_basic(&inner, &value);
    return value != FALSE;
}

} // namespace

void AccessibilitySwitchWatch::Closer::operator()(DBusConnection* connection) const {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
}

AccessibilitySwitchWatch::AccessibilitySwitchWatch() = default;

AccessibilitySwitchWatch::~AccessibilitySwitchWatch() = default;

bool AccessibilitySwitchWatch::isEnabled() {
    std::lock_guard lock(mutex_);
    if (!connection_ && !unavailable_ && !subscribe()) {
        unavailable_ = true;
    }
    if (connection_) {
        takeInSignals();
        if (!dbus_connection_get_is_connected(connection_.get())) {
            connection_.reset(); // the session bus went away: asked afresh from here on
            enabled_.reset();
            unavailable_ = true;
        }
    }
    if (!connection_) {
        return isAccessibilityBusEnabled();
    }
    if (!enabled_) {
        enabled_ = askLauncher();
    }
    return enabled_.value_or(false);
}

// A private connection of our own: its messages are read only here, and no other part of the
// process dispatches them.
bool AccessibilitySwitchWatch::subscribe() {
    ErrorHolder error;
    std::unique_ptr<DBusConnection, Closer> connection(dbus_bus_get_private(DBUS_BUS_SESSION, &error.error));
    if (!connection) {
        return false;
    }
    dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
    // Before the first question, so no change after its answer is missed.
    const std::string changes = std::string("type='signal',sender='") + launcherName + "',path='" +
                                launcherPath +
                                "',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
                                "arg0='" +
                                statusInterface + "'";
    const std::string owner =
        std::string("type='signal',sender='org.freedesktop.DBus',"
                    "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") +
        launcherName + "'";
    for (const std::string& rule : {changes, owner}) {
        dbus_bus_add_match(connection.get(), rule.c_str(), &error.error);
        if (dbus_error_is_set(&error.error)) {
            return false;
        }
    }
    if (!dbus_connection_add_filter(
            connection.get(),
            [](DBusConnection*, DBusMessage* message, void* watch) {
                static_cast<AccessibilitySwitchWatch*>(watch)->noteSignal(message);
                return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
            },
            this, nullptr)) {
        return false;
    }
    connection_ = std::move(connection);
    return true;
}

void AccessibilitySwitchWatch::takeInSignals() {
    DBusConnection* connection = connection_.get();
    for (int batch = 0; batch < signalBatchCap; ++batch) {
        dbus_connection_read_write(connection, 0); // reads what has arrived, never waits
        if (dbus_connection_get_dispatch_status(connection) != DBUS_DISPATCH_DATA_REMAINS) {
            return;
        }
        while (dbus_connection_dispatch(connection) == DBUS_DISPATCH_DATA_REMAINS) {
        }
    }
}

// Messages that arrive while the answer is awaited are queued, and taken in afterwards in the
// order the launcher sent them: the newest state wins.
std::optional<bool> AccessibilitySwitchWatch::askLauncher() {
    MessageRef call{
        dbus_message_new_method_call(launcherName, launcherPath, "org.freedesktop.DBus.Properties", "Get")};
    const char* interface = statusInterface;
    const char* property = enabledProperty;
    if (!call.message || !dbus_message_append_args(call.message, DBUS_TYPE_STRING, &interface,
                                                   DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID)) {
        return std::nullopt;
    }
    ErrorHolder error;
    MessageRef reply{dbus_connection_send_with_reply_and_block(connection_.get(), call.message, askTimeoutMs,
                                                               &error.error)};
    if (!reply.message) {
        // A busy bus says nothing of the switch; a missing launcher reads as off, and is asked
        // again next time, as one may start.
        return std::nullopt;
    }
    DBusMessageIter iterator;
    if (!dbus_message_iter_init(reply.message, &iterator)) {
        return std::nullopt;
    }
    const auto enabled = booleanIn(iterator);
    takeInSignals();
    return enabled_ ? enabled_ : enabled;
}

void AccessibilitySwitchWatch::noteSignal(DBusMessage* message) {
    if (dbus_message_is_signal(message, "org.freedesktop.DBus", "NameOwnerChanged")) {
        enabled_.reset(); // another launcher, or none: asked at the next read
        return;
    }
    if (!dbus_message_is_signal(message, "org.freedesktop.DBus.Properties", "PropertiesChanged")) {
        return;
    }
    DBusMessageIter iterator;
    if (!dbus_message_iter_init(message, &iterator) || !isString(iterator, statusInterface) ||
        !dbus_message_iter_next(&iterator) || dbus_message_iter_get_arg_type(&iterator) != DBUS_TYPE_ARRAY) {
        return;
    }
    DBusMessageIter entries;
    dbus_message_iter_recurse(&iterator, &entries);
    for (; dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY;
         dbus_message_iter_next(&entries)) {
        DBusMessageIter entry;
        dbus_message_iter_recurse(&entries, &entry);
        if (isString(entry, enabledProperty) && dbus_message_iter_next(&entry)) {
            if (auto enabled = booleanIn(entry)) {
                enabled_ = enabled;
            } else {
                enabled_.reset();
            }
        }
    }
    // A property only said to have changed is asked for.
    if (dbus_message_iter_next(&iterator) && dbus_message_iter_get_arg_type(&iterator) == DBUS_TYPE_ARRAY) {
        DBusMessageIter names;
        dbus_message_iter_recurse(&iterator, &names);
        for (; dbus_message_iter_get_arg_type(&names) == DBUS_TYPE_STRING; dbus_message_iter_next(&names)) {
            if (isString(names, enabledProperty)) {
                enabled_.reset();
            }
        }
    }
}

} // namespace Platform
