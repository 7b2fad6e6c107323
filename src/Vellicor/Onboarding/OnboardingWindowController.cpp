#include "Vellicor/Onboarding/OnboardingWindowController.h"

#include "Vellicor/App/NotificationCenter.h"

namespace Vellicor {

OnboardingWindowController& OnboardingWindowController::shared() {
    static auto* controller = new OnboardingWindowController(AppAnalytics::shared(), SettingsStore());
    return *controller;
}

OnboardingWindowController::OnboardingWindowController(AppAnalytics& analytics, SettingsStore settingsStore,
                                                       QObject* parent)
    : QObject(parent), analytics_(analytics), settingsStore_(std::move(settingsStore)),
      window_(std::make_unique<ControllerWindow>(QString::fromUtf8(title), preferredContentSize, false)) {}

OnboardingWindowController::~OnboardingWindowController() = default;

void OnboardingWindowController::show() {
    analytics_.signal("Onboarding.shown");
    window_->present();
}

void OnboardingWindowController::completeOnboarding() {
    settingsStore_.defaults().setBool(SettingsKeys::didCompleteOnboarding, true);
    analytics_.signal("Onboarding.completed");
    NotificationCenter::shared().postOnboardingCompleted();
    window_->closeByProgram();
}

} // namespace Vellicor
