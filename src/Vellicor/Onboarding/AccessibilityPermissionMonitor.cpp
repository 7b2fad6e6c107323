/*
 * Keeps the granted and requesting state in step with the desktop. Each check or request runs on a
 * worker thread, and its answer is posted back to the GUI thread. refresh, the poll timer and
 * requestPermission only raise the wantsCheck_ or wantsRequest_ flag and call runNext, which
 * starts at most one worker job at a time. When an answer arrives, busy_ is cleared and runNext is
 * called again, so a flag raised in the meantime is served next.
 */
#include "Vellicor/Onboarding/AccessibilityPermissionMonitor.h"

#include "Platform/Accessibility/AccessibilityBusStatus.h"
#include "Platform/Threads/QueuedCall.h"

#include <QPointer>

namespace Vellicor {

std::optional<bool> AccessibilityBusPermission::isGranted() {
    return Platform::readAccessibilityBusEnabled();
}

void AccessibilityBusPermission::request() {
    Platform::setAccessibilityBusEnabled(true);
}

AccessibilityPermissionMonitor::AccessibilityPermissionMonitor(
    std::shared_ptr<AccessibilityPermission> permission, AppAnalytics& analytics, QObject* parent)
    : QObject(parent), permission_(std::move(permission)), analytics_(analytics) {
    pollTimer_.setTimerType(Qt::PreciseTimer);
    pollTimer_.setInterval(pollInterval);
    // A tick that arrives while a job is running only leaves the flag set, so ticks never pile up.
    connect(&pollTimer_, &QTimer::timeout, this, [this] {
        wantsCheck_ = true;
        runNext();
    });
    refresh();
}

// A check still running on its worker keeps the permission alive and finds the monitor gone.
AccessibilityPermissionMonitor::~AccessibilityPermissionMonitor() = default;

void AccessibilityPermissionMonitor::refresh() {
    wantsCheck_ = true;
    runNext();
}

void AccessibilityPermissionMonitor::requestPermission() {
    if (isGranted_) {
        return;
    }
    analytics_.signal("Accessibility.permissionRequested");
    isRequesting_ = true;
    wantsRequest_ = true;
    emit changed();
    startPolling();
}

void AccessibilityPermissionMonitor::startPolling() {
    pollTimer_.stop();
    wantsCheck_ = true; // the first check of a poll runs at once
    pollTimer_.start();
    runNext();
}

void AccessibilityPermissionMonitor::runNext() {
    // Requests coalesce: three refreshes made while busy become one later check.
    if (busy_ || (!wantsRequest_ && !wantsCheck_)) {
        return;
    }
    // A request and a check share one job: the request runs first, and the check then sees its
    // effect.
    const bool request = wantsRequest_;
    wantsRequest_ = false;
    wantsCheck_ = false;
    busy_ = true;
    QPointer<AccessibilityPermissionMonitor> guard(this);
    // The lambda holds its own shared_ptr copy of the permission, so the object outlives the
    // monitor if needed.
    const bool started = workers_.start("a11y-permission", [permission = permission_, request, guard] {
        if (request) {
            permission->request();
        }
        const std::optional<bool> granted = permission->isGranted();
        Platform::postToGuiThread(guard, [granted](AccessibilityPermissionMonitor& monitor) {
            monitor.busy_ = false;
            // No answer leaves the state as it was and emits nothing.
            if (granted) {
                monitor.apply(*granted);
            }
            monitor.runNext();
        });
    });
    // The flags were already cleared, so the wanted work waits for the next tick or refresh.
    if (!started) {
        busy_ = false; // no thread to ask on: the state stays as it is until the next try
    }
}

void AccessibilityPermissionMonitor::apply(bool granted) {
    const bool wasGranted = isGranted_;
    const bool wasRequesting = isRequesting_;
    const bool hadChecked = hasChecked_;
    isGranted_ = granted;
    hasChecked_ = true;
    if (granted) {
        isRequesting_ = false;
        pollTimer_.stop();
    }
    // The first answer always emits, even a "false" that matches the initial value, so that
    // hasChecked is seen to change.
    if (wasGranted != isGranted_ || wasRequesting != isRequesting_ || !hadChecked) {
        emit changed();
    }
}

} // namespace Vellicor
