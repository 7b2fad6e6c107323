// A desktop service that hangs, for the fault tests of the installed application:
//   UnansweringBusService <bus name>
// Owns the name on the session bus and takes every call without ever answering, as a deadlocked
// daemon does: org.freedesktop.secrets for a Secret Service that hangs, the keyring's prompter
// for an unlock prompt that never comes back. Prints "ready" once the name is owned and the
// number of calls taken so far ("calls N") at each one; runs until killed.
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
    if (argc != 2) {
        std::fprintf(stderr, "usage: UnansweringBusService <bus name>\n");
        return 2;
    }
    const QString name = QString::fromLocal8Bit(argv[1]);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Unanswering object;
    if (!bus.isConnected() || !bus.registerVirtualObject("/", &object, QDBusConnection::SubPath) ||
        !bus.registerService(name)) {
        std::fprintf(stderr, "UnansweringBusService: cannot own %s: %s\n", qPrintable(name),
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
