#pragma once

#include "Vellicor/Diagnostics/AppAnalytics.h"
#include "Vellicor/Threads/WorkerThreads.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>

namespace Vellicor {

// What the setup asks of the desktop about the accessibility "permission": on this desktop,
// whether its accessibility bus is enabled. Both calls may block (the session bus); they are
// made off the GUI thread, one at a time.
class AccessibilityPermission {
public:
    virtual ~AccessibilityPermission() = default;
    // A silent check; none when the desktop did not answer, which keeps the last answer.
    virtual std::optional<bool> isGranted() = 0;
    // Asks for the permission. Here the user's click is the consent: it enables the bus.
    virtual void request() = 0;
};

// The desktop's accessibility bus (org.a11y.Status.IsEnabled on the session bus).
class AccessibilityBusPermission final : public AccessibilityPermission {
public:
    std::optional<bool> isGranted() override;
    void request() override;
};

// Whether the accessibility permission is granted, as last checked, and the request with its
// poll. The checks run on a worker (one at a time) and their answers arrive on the GUI thread;
// until the first answer the permission counts as missing. Requesting starts a poll that checks
// at once and then every half second until the permission is seen granted; a new request
// restarts the one poll. The poll goes on while the window is closed. GUI thread only.
class AccessibilityPermissionMonitor final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds pollInterval{500};

    // Starts the first silent check.
    AccessibilityPermissionMonitor(std::shared_ptr<AccessibilityPermission> permission,
                                   AppAnalytics& analytics, QObject* parent = nullptr);
    ~AccessibilityPermissionMonitor() override;

    bool isGranted() const { return isGranted_; }
    // A request was made and the permission has not been seen granted since.
    bool isRequesting() const { return isRequesting_; }
    // Whether a check has answered yet.
    bool hasChecked() const { return hasChecked_; }
    bool isPolling() const { return pollTimer_.isActive(); }
    // Waits until no check runs on a worker any more; its answer is then posted (tests).
    bool waitUntilIdle(std::chrono::milliseconds timeout) const { return workers_.waitUntilIdle(timeout); }

    // A silent check; once it sees the permission granted, the poll ends.
    void refresh();
    // Nothing when granted; otherwise sends "Accessibility.permissionRequested", marks the request,
    // asks for the permission and (re)starts the poll.
    void requestPermission();

signals:
    // isGranted, isRequesting or hasChecked changed.
    void changed();

private:
    void startPolling();
    void runNext();
    void apply(bool granted);

    std::shared_ptr<AccessibilityPermission> permission_;
    AppAnalytics& analytics_;
    WorkerThreads workers_;
    QTimer pollTimer_;
    bool isGranted_ = false;
    bool isRequesting_ = false;
    bool hasChecked_ = false;
    // What is still to be asked of the worker, and whether it is busy.
    bool wantsRequest_ = false;
    bool wantsCheck_ = false;
    bool busy_ = false;
};

} // namespace Vellicor
