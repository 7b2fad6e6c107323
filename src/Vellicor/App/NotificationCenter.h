#pragma once

#include <QObject>

namespace Vellicor {

// The process-wide notifications, one signal per name. Posting emits on the posting thread;
// receivers in other threads get a queued call (Qt's automatic connection).
class NotificationCenter final : public QObject {
    Q_OBJECT

public:
    // Created on first use (on the application's thread when one runs) and never destroyed.
    static NotificationCenter& shared();

    void postUserCommandsDidChange() { emit userCommandsDidChange(); }
    void postOnboardingCompleted() { emit onboardingCompleted(); }
    void postPreferencesWillClose() { emit preferencesWillClose(); }

signals:
    void userCommandsDidChange(); // "vellicor.userCommandsDidChange"
    void onboardingCompleted();   // "vellicorOnboardingCompleted"
    void preferencesWillClose();  // "vellicorPreferencesWillClose"

private:
    NotificationCenter() = default;
};

} // namespace Vellicor
