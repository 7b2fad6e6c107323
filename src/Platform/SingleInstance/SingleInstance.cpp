#include "Platform/SingleInstance/SingleInstance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Platform {
namespace {

// One line per launch. An instance of an older build knows only "reopen" and drops the other
// line, which asks for nothing to be shown anyway.
const QByteArray reopenMessage = "reopen\n";
const QByteArray loginStartMessage = "login\n";
const qsizetype longestMessage = std::max(reopenMessage.size(), loginStartMessage.size());
constexpr int connectionTimeoutMilliseconds = 2000;
constexpr int listenBacklog = 8;

std::optional<sockaddr_un> socketAddress(const QString& path) {
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address{};
    if (encoded.isEmpty() || static_cast<std::size_t>(encoded.size()) >= sizeof(address.sun_path)) {
        return std::nullopt;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, encoded.constData(), static_cast<std::size_t>(encoded.size()));
    return address;
}

bool peerIsThisUser(int descriptor) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    return getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           credentials.uid == getuid();
}

QString systemError(const char* what) {
    return QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

// One accepted client until its request line is read, it says something else, it hangs up or
// its time runs out. Owned by the SingleInstance as a child object.
struct SingleInstance::Connection final : QObject {
    Connection(int descriptor, QObject* parent)
        : QObject(parent), descriptor(descriptor), notifier(descriptor, QSocketNotifier::Read) {}
    ~Connection() override { close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void close() {
        notifier.setEnabled(false);
        if (descriptor >= 0) {
            ::close(descriptor);
            descriptor = -1;
        }
    }

    int descriptor;
    QSocketNotifier notifier;
    QByteArray received;
};

SingleInstance::SingleInstance(QString directory, QString applicationId, Launch launch, QObject* parent)
    : QObject(parent), directory_(std::move(directory)), applicationId_(std::move(applicationId)),
      launch_(launch) {}

SingleInstance::~SingleInstance() {
    if (listenDescriptor_ >= 0) {
        listenNotifier_.reset();
        close(listenDescriptor_);
        unlink(QFile::encodeName(socketPath()).constData());
    }
    if (lockDescriptor_ >= 0) {
        close(lockDescriptor_); // releases the lock; the file stays for the next launch
    }
}

QString SingleInstance::defaultDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

QString SingleInstance::socketPath() const {
    return directory_ + '/' + applicationId_ + QStringLiteral(".socket");
}

QString SingleInstance::lockPath() const {
    return directory_ + '/' + applicationId_ + QStringLiteral(".lock");
}

SingleInstance::Role SingleInstance::tryBecomePrimary(std::chrono::milliseconds timeout) {
    if (lockDescriptor_ >= 0) {
        return Role::primary;
    }
    QDir().mkpath(directory_);
    const QByteArray lockFile = QFile::encodeName(lockPath());
    const int descriptor = open(lockFile.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor >= 0 && flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
        lockDescriptor_ = descriptor;
        // Nobody else can be primary now; a socket that still answers belongs to an instance
        // that lost its lock file (a cleaned runtime folder), so it stays the one instance.
        if (notifyRunning(std::chrono::milliseconds(200))) {
            close(lockDescriptor_);
            lockDescriptor_ = -1;
            return Role::notifiedRunningInstance;
        }
        listen();
        return Role::primary;
    }
    if (descriptor >= 0) {
        close(descriptor);
    } else {
        // No lock can be taken here (an unwritable folder): run rather than refuse to start,
        // but still defer to an instance that answers.
        if (notifyRunning(std::chrono::milliseconds(200))) {
            return Role::notifiedRunningInstance;
        }
        listenError_ = QStringLiteral("Could not open ") + lockPath();
        return Role::primary;
    }
    // The primary may still be starting: keep trying until it listens.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeout.count()) {
        if (notifyRunning(std::chrono::milliseconds(100))) {
            return Role::notifiedRunningInstance;
        }
        QThread::msleep(50);
    }
    return Role::runningInstanceUnresponsive;
}

bool SingleInstance::notifyRunning(std::chrono::milliseconds connectTimeout) const {
    const QByteArray& message = launch_ == Launch::atLogin ? loginStartMessage : reopenMessage;
    const auto address = socketAddress(socketPath());
    if (!address) {
        return false;
    }
    const int descriptor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        return false;
    }
    // A connect to a listener whose backlog is full waits for room, as long as the send timeout.
    const auto waitFor = [descriptor](std::chrono::milliseconds limit) {
        const auto milliseconds = std::max<long>(1, static_cast<long>(limit.count()));
        const timeval interval{milliseconds / 1000, (milliseconds % 1000) * 1000};
        setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &interval, sizeof(interval));
    };
    waitFor(connectTimeout);
    bool sent = false;
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0) {
        waitFor(std::chrono::milliseconds(connectionTimeoutMilliseconds));
        sent = send(descriptor, message.constData(), static_cast<std::size_t>(message.size()),
                    MSG_NOSIGNAL) == message.size();
    }
    close(descriptor);
    return sent;
}

void SingleInstance::listen() {
    const QString path = socketPath();
    const auto address = socketAddress(path);
    if (!address) {
        listenError_ = QStringLiteral("The socket path is too long: ") + path;
        return;
    }
    // Whatever socket file is left there belongs to a process that has ended.
    unlink(address->sun_path);
    const int descriptor = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        listenError_ = systemError("socket");
        return;
    }
    // Nobody can connect before listen(), so the mode is set before anyone could.
    if (bind(descriptor, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
        listenError_ = systemError("bind");
        close(descriptor);
        return;
    }
    if (chmod(address->sun_path, S_IRUSR | S_IWUSR) != 0 || ::listen(descriptor, listenBacklog) != 0) {
        listenError_ = systemError("listen");
        close(descriptor);
        unlink(address->sun_path);
        return;
    }
    listenDescriptor_ = descriptor;
    listenNotifier_ = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
    connect(listenNotifier_.get(), &QSocketNotifier::activated, this, &SingleInstance::acceptConnections);
}

void SingleInstance::acceptConnections() {
    for (;;) {
        const int descriptor = accept4(listenDescriptor_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return; // EAGAIN: all taken; anything else comes back at the next readiness
        }
        if (!peerIsThisUser(descriptor)) {
            close(descriptor);
            continue;
        }
        auto* connection = new Connection(descriptor, this); // owned as a child, deleted by drop()
        connect(&connection->notifier, &QSocketNotifier::activated, connection,
                [this, connection] { readRequest(connection); });
        // A client that connects and says nothing is dropped.
        QTimer::singleShot(connectionTimeoutMilliseconds, connection,
                           [this, connection] { drop(connection); });
        readRequest(connection);
    }
}

void SingleInstance::readRequest(Connection* connection) {
    char buffer[64];
    for (;;) {
        const ssize_t count = recv(connection->descriptor, buffer, sizeof(buffer), 0);
        if (count > 0) {
            connection->received.append(buffer, count);
            const auto end = connection->received.indexOf('\n');
            if (end >= 0) {
                const QByteArray line = connection->received.left(end + 1);
                drop(connection);
                if (line == reopenMessage) {
                    emit reopenRequested();
                } else if (line == loginStartMessage) {
                    emit loginStartRequested();
                }
                return;
            }
            if (connection->received.size() > longestMessage) {
                drop(connection); // not our protocol
                return;
            }
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return; // the rest comes later
        }
        drop(connection); // hung up before a whole line, or failed
        return;
    }
}

void SingleInstance::drop(Connection* connection) {
    connection->close();
    connection->deleteLater();
}

} // namespace Platform
