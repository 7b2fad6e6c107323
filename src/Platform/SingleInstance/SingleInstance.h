#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>

class QSocketNotifier;

namespace Platform {

// One running instance per user session. The first launch holds a lock file and listens on a
// Unix-domain socket beside it (in $XDG_RUNTIME_DIR, mode 0600); a later launch finds the lock
// taken, tells the running instance what kind of launch it was ("reopen" from the user, "login"
// from the autostart entry) and exits. The lock is released by the kernel
// when a process ends in any way, so a crash leaves no stale claim: the next launch takes the
// lock, checks that nobody answers on the old socket and replaces it. Only the user's own
// processes are heard (the peer's uid is checked). A plain socket watched on the main thread:
// this is all the process would need a network module for.
class SingleInstance final : public QObject {
    Q_OBJECT

public:
    // Who started this process: the user (a later launch asks the running instance to show
    // itself) or the session at login (a later launch asks for nothing to be shown).
    enum class Launch { byUser, atLogin };

    enum class Role {
        primary,                     // this process is the one instance
        notifiedRunningInstance,     // another instance runs and was told of this launch: exit
        runningInstanceUnresponsive, // another instance holds the lock but does not listen: exit
    };

    // directory: where the lock and socket live; the application id names them.
    SingleInstance(QString directory, QString applicationId, Launch launch = Launch::byUser,
                   QObject* parent = nullptr);
    ~SingleInstance() override;

    // The user's runtime directory ($XDG_RUNTIME_DIR, or Qt's private fallback).
    static QString defaultDirectory();

    // Decides the role once; a second launch waits up to timeout for a primary that is still
    // starting to listen.
    Role tryBecomePrimary(std::chrono::milliseconds timeout = std::chrono::seconds(3));

    QString socketPath() const;
    // Why a primary could not listen (it still runs, but cannot hear a reopen), or empty.
    QString listenError() const { return listenError_; }

signals:
    // A later launch by the user asked this instance to show itself.
    void reopenRequested();
    // A later start at login found this instance running; it asks for nothing to be shown.
    void loginStartRequested();

private:
    struct Connection;

    QString lockPath() const;
    // Tells a listening instance of this launch; false when none took the message.
    bool notifyRunning(std::chrono::milliseconds connectTimeout) const;
    void listen();
    void acceptConnections();
    void readRequest(Connection* connection);
    void drop(Connection* connection);

    QString directory_;
    QString applicationId_;
    Launch launch_;
    int lockDescriptor_ = -1;
    int listenDescriptor_ = -1;
    std::unique_ptr<QSocketNotifier> listenNotifier_;
    QString listenError_;
};

} // namespace Platform
