// The accessibility bus's launcher as a session bus shows it, for the fault tests that give the
// installed application a session bus of their own:
//   AccessibilityBusStandIn <accessibility bus address>
// Owns org.a11y.Bus, answers GetAddress with the given address (the virtual desktop's own
// accessibility bus) and reports org.a11y.Status as on. Prints "ready"; runs until killed.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <cstdio>

namespace {

class Launcher final : public QDBusVirtualObject {
public:
    explicit Launcher(QString address) : address_(std::move(address)) {}

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.type() != QDBusMessage::MethodCallMessage) {
            return false;
        }
        const QString member = message.member();
        QDBusMessage reply;
        if (member == "GetAddress") {
            reply = message.createReply(address_);
        } else if (member == "Get") {
            reply = message.createReply(QVariant::fromValue(QDBusVariant(true)));
        } else if (member == "GetAll") {
            reply = message.createReply(QVariantMap{{"IsEnabled", true}, {"ScreenReaderEnabled", true}});
        } else if (member == "Set") {
            reply = message.createReply();
        } else {
            reply = message.createErrorReply(QDBusError::UnknownMethod, member);
        }
        connection.send(reply);
        return true;
    }

private:
    QString address_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: AccessibilityBusStandIn <accessibility bus address>\n");
        return 2;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    Launcher launcher(QString::fromLocal8Bit(argv[1]));
    if (!bus.isConnected() || !bus.registerVirtualObject("/org/a11y/bus", &launcher) ||
        !bus.registerService("org.a11y.Bus")) {
        std::fprintf(stderr, "AccessibilityBusStandIn: cannot own org.a11y.Bus: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
