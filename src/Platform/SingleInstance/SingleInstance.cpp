#include "Platform/SingleInstance/SingleInstance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Platform {
namespace {

const QByteArray reopenMessage = "reopen\n";
constexpr int connectionTimeoutMilliseconds = 2000;

bool peerIsThisUser(const QLocalSocket& socket) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    const auto descriptor = static_cast<int>(socket.socketDescriptor());
    return descriptor >= 0 && getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           credentials.uid == getuid();
}

} // namespace

SingleInstance::SingleInstance(QString directory, QString applicationId, QObject* parent)
    : QObject(parent), directory_(std::move(directory)), applicationId_(std::move(applicationId)) {
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
}

SingleInstance::~SingleInstance() {
    if (server_.isListening()) {
        server_.close(); // removes the socket file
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
        if (sendReopen(std::chrono::milliseconds(200))) {
            close(lockDescriptor_);
            lockDescriptor_ = -1;
            return Role::notifiedRunningInstance;
        }
        // Whatever socket file is left there belongs to a process that has ended.
        QLocalServer::removeServer(socketPath());
        server_.setSocketOptions(QLocalServer::UserAccessOption);
        if (!server_.listen(socketPath())) {
            listenError_ = server_.errorString();
        }
        return Role::primary;
    }
    if (descriptor >= 0) {
        close(descriptor);
    } else {
        // No lock can be taken here (an unwritable folder): run rather than refuse to start,
        // but still defer to an instance that answers.
        if (sendReopen(std::chrono::milliseconds(200))) {
            return Role::notifiedRunningInstance;
        }
        listenError_ = QStringLiteral("Could not open ") + lockPath();
        return Role::primary;
    }
    // The primary may still be starting: keep trying until it listens.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeout.count()) {
        if (sendReopen(std::chrono::milliseconds(100))) {
            return Role::notifiedRunningInstance;
        }
        QThread::msleep(50);
    }
    return Role::runningInstanceUnresponsive;
}

bool SingleInstance::sendReopen(std::chrono::milliseconds connectTimeout) const {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(static_cast<int>(connectTimeout.count()))) {
        return false;
    }
    socket.write(reopenMessage);
    const bool written = socket.waitForBytesWritten(connectionTimeoutMilliseconds);
    socket.disconnectFromServer();
    return written || socket.bytesToWrite() == 0;
}

void SingleInstance::acceptConnections() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        if (!peerIsThisUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        QPointer<QLocalSocket> guarded(socket);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto readRequest = [this, guarded] {
            if (!guarded || !guarded->canReadLine()) {
                if (guarded && guarded->bytesAvailable() > reopenMessage.size()) {
                    guarded->abort(); // not our protocol
                }
                return;
            }
            const QByteArray line = guarded->readLine(reopenMessage.size() + 1);
            guarded->disconnectFromServer();
            if (line == reopenMessage) {
                emit reopenRequested();
            }
        };
        connect(socket, &QLocalSocket::readyRead, this, readRequest);
        readRequest();
        // A client that connects and says nothing is dropped.
        QTimer::singleShot(connectionTimeoutMilliseconds, socket, [guarded] {
            if (guarded) {
                guarded->abort();
            }
        });
    }
}

} // namespace Platform
