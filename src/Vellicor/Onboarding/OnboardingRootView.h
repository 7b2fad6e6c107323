#pragma once

#include "Vellicor/Diagnostics/AppAnalytics.h"
#include "Vellicor/Onboarding/OnboardingStep.h"
#include "Vellicor/Settings/SettingsStore.h"

#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>

class QPushButton;
class QStackedWidget;

namespace Vellicor {

class AccessibilityPermission;
class AccountSignIn;
class AccessibilityPermissionMonitor;
class OnboardingPage;
class OnboardingProvidersStep;
class OnboardingStepIndicator;
class ProviderReadiness;
class ProviderSettingsModel;

// The setup window's content: the page of the current step above a divider and the controls
// bar ("Back" on every step but the first, the step dots in the middle, "Next" or, on the last
// step, "Complete", enabled while the page allows moving on). It owns the permission monitor and
// the provider readiness for its whole life, so closing and showing the window again continues
// where the user left off. Sends "Onboarding.stepViewed" when it appears (after refreshing the
// monitor) and after every change of step, "Onboarding.stepCompleted" on every move forward;
// "Complete" hands over to the completion callback and leaves the step as it is. GUI thread.
class OnboardingRootView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int controlSlotWidth = 120;
    static constexpr int controlBarHeight = 68;
    static constexpr int controlBarPadding = 28;

    struct Services {
        AppAnalytics* analytics = nullptr;                   // required
        std::optional<SettingsStore> settingsStore;          // none: over the process-wide services
        std::shared_ptr<AccessibilityPermission> permission; // null: the desktop's accessibility bus
        std::function<void()> completeOnboarding;            // required
        AccountSignIn* signIn = nullptr;                     // null: the process's sign-in
        std::function<QString()> toggleShortcutNotice;       // empty: the last step says nothing of it
    };

    explicit OnboardingRootView(Services services, QWidget* parent = nullptr);
    ~OnboardingRootView() override;

    OnboardingStep step() const { return step_; }
    bool canMoveForward() const;
    // The controls bar's actions. goForward() does not ask canMoveForward(): only the enabled
    // button reaches it.
    void goBack();
    void goForward();

    AccessibilityPermissionMonitor& permissionMonitor() const { return *permissionMonitor_; }
    ProviderReadiness& providerReadiness() const { return *providerReadiness_; }
    ProviderSettingsModel& providerSettings() const { return *providerSettings_; }
    OnboardingPage* page(OnboardingStep step) const;
    OnboardingProvidersStep* providersStep() const;
    QPushButton* backButton() const { return backButton_; }
    QPushButton* forwardButton() const { return forwardButton_; }
    OnboardingStepIndicator* stepIndicator() const { return indicator_; }

signals:
    void stepChanged(OnboardingStep step);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* makeControls();
    void changeStep(OnboardingStep step);
    void showStep();
    void updateControls();
    void orderControlsAfterPage();

    Services services_;
    AppAnalytics& analytics_;
    std::unique_ptr<AccessibilityPermissionMonitor> permissionMonitor_;
    std::unique_ptr<ProviderReadiness> providerReadiness_;
    std::unique_ptr<ProviderSettingsModel> providerSettings_;
    OnboardingStep step_ = OnboardingStep::intro;
    QStackedWidget* pages_ = nullptr;
    std::array<OnboardingPage*, allOnboardingSteps.size()> pageOfStep_{};
    QPushButton* backButton_ = nullptr;
    QPushButton* forwardButton_ = nullptr;
    OnboardingStepIndicator* indicator_ = nullptr;
};

} // namespace Vellicor
