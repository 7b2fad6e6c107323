#pragma once

#include "Vellicor/Diagnostics/AppAnalytics.h"
#include "Vellicor/Onboarding/OnboardingPage.h"

#include <QTimer>
#include <optional>

class QLabel;
class QPushButton;

namespace Vellicor {

class AccessibilityPermissionMonitor;

// The second page: asks the user to switch on the desktop's accessibility support, which
// reading and replacing the selection need. "Grant Permission" requests it (with a spinner and
// "Waiting for permissions..." until it is seen); once granted the button reads "Granted", is
// disabled, and "Permission granted!" shows in green. The user may move on only while the
// permission is granted. A change from missing to granted while the page is shown sends
// "Accessibility.permissionGranted".
class OnboardingPermissionsStep final : public OnboardingPage {
    Q_OBJECT

public:
    static constexpr int symbolSize = 84;
    static constexpr int columnWidth = 420;

    // The monitor is owned by the root view and outlives the page.
    OnboardingPermissionsStep(AccessibilityPermissionMonitor& monitor, AppAnalytics& analytics,
                              QWidget* parent = nullptr);

    bool canMoveForward() const override;
    // Checks the permission again.
    void pageShown() override;

    QPushButton* grantButton() const { return grantButton_; }
    // The status line's text: "Permission granted!", "Waiting for permissions..." or empty.
    QString statusText() const;
    // The line under the button: how to grant the permission, or, once granted, that it is done.
    QLabel* hint() const { return hint_; }
    static constexpr const char* missingHint = "Click 'Grant Permission', or turn on assistive technologies "
                                               "in the desktop's accessibility settings.";
    static constexpr const char* grantedHint =
        "The desktop's accessibility support is on: Vellicor can read and replace selected text.";

private:
    void showMonitorState();
    void turnSpinner();

    AccessibilityPermissionMonitor& monitor_;
    AppAnalytics& analytics_;
    QPushButton* grantButton_ = nullptr;
    QWidget* grantedStatus_ = nullptr;
    QLabel* waitingStatus_ = nullptr;
    QLabel* hint_ = nullptr;
    QTimer spinnerTimer_;
    int spinnerAngle_ = 0;
    std::optional<bool> lastGranted_; // none until the monitor's first answer
};

} // namespace Vellicor
