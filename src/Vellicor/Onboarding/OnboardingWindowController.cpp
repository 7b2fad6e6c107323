/*
 * Owns the setup window and its root view, and records the end of setup. shared() builds one
 * process-wide controller on its first call, using the notice set by configure up to then. The
 * constructor gives the root view a completion callback that routes back to completeOnboarding.
 * completeOnboarding stores the completed flag, sends analytics, posts a notification and closes
 * the window.
 */
#include "Vellicor/Onboarding/OnboardingWindowController.h"

#include "Vellicor/App/NotificationCenter.h"
#include "Vellicor/Onboarding/OnboardingRootView.h"

namespace Vellicor {

namespace {

std::function<QString()>& sharedToggleShortcutNotice() {
    // Holds what configure sets; it is read only when the shared controller is built.
    static std::function<QString()> notice;
    return notice;
}

} // namespace

OnboardingWindowController& OnboardingWindowController::shared() {
    // Built on the heap and never deleted, so it lives for the whole process. The notice is copied
    // into the by-value parameter, so later configure calls do not reach an existing controller.
    static auto* controller = new OnboardingWindowController(AppAnalytics::shared(), SettingsStore(), nullptr,
                                                             sharedToggleShortcutNotice());
    return *controller;
}

void OnboardingWindowController::configure(std::function<QString()> toggleShortcutNotice) {
    sharedToggleShortcutNotice() = std::move(toggleShortcutNotice);
}

OnboardingWindowController::OnboardingWindowController(AppAnalytics& analytics, SettingsStore settingsStore,
                                                       std::shared_ptr<AccessibilityPermission> permission,
                                                       std::function<QString()> toggleShortcutNotice,
                                                       QObject* parent)
    : QObject(parent), analytics_(analytics), settingsStore_(std::move(settingsStore)),
      window_(std::make_unique<ControllerWindow>(QString::fromUtf8(title), preferredContentSize, false)) {
    OnboardingRootView::Services services;
    services.analytics = &analytics_;
    services.settingsStore = settingsStore_;
    services.permission = std::move(permission);
    // The root view calls this from goForward on the last step.
    services.completeOnboarding = [this] { completeOnboarding(); };
    services.toggleShortcutNotice = std::move(toggleShortcutNotice);
    auto root = std::make_unique<OnboardingRootView>(std::move(services));
    // The raw pointer is taken before ownership moves into the window.
    rootView_ = root.get();
    window_->setRootView(std::move(root));
}

OnboardingWindowController::~OnboardingWindowController() = default;

void OnboardingWindowController::show() {
    // Sent on every call to show, before the window is presented.
    analytics_.signal("Onboarding.shown");
    window_->present();
}

void OnboardingWindowController::completeOnboarding() {
    // The flag is written before the notification is posted and the window closes.
    settingsStore_.defaults().setBool(SettingsKeys::didCompleteOnboarding, true);
    analytics_.signal("Onboarding.completed");
    NotificationCenter::shared().postOnboardingCompleted();
    window_->closeByProgram();
}

} // namespace Vellicor
