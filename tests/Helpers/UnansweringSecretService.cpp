// A Secret Service that hangs, for the fault tests of the installed application:
//   UnansweringSecretService
// Owns org.freedesktop.secrets on the session bus and takes every call without ever answering,
// as a keyring stuck behind an unlock prompt or a deadlocked daemon does. Prints "ready" once the
// name is owned and the number of calls taken so far ("calls N") at each one; runs until killed.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <cstdio>

namespace {

class Unanswering final : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        if (message.type() != QDBusMessage::MethodCallMessage) {
            return false;
        }
        std::printf("calls %d\n", ++calls_);
        std::fflush(stdout);
        return true; // taken, and never answered
    }

private:
    int calls_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Unanswering object;
    if (!bus.isConnected() || !bus.registerVirtualObject("/", &object, QDBusConnection::SubPath) ||
        !bus.registerService("org.freedesktop.secrets")) {
        std::fprintf(stderr, "UnansweringSecretService: cannot own org.freedesktop.secrets: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
