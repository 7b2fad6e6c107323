#pragma once

#include "Vellicor/App/ControllerWindow.h"
#include "Vellicor/Diagnostics/AppAnalytics.h"
#include "Vellicor/Settings/SettingsStore.h"

#include <QObject>
#include <QSize>
#include <functional>
#include <memory>

namespace Vellicor {

class AccessibilityPermission;
class OnboardingRootView;

// The first-run setup window: one per process, made on first use and kept. Closing it with its
// close button neither completes the setup nor posts anything; only completeOnboarding() does.
// Its content is the setup's root view, made with the window and kept with it, so showing the
// window again continues at the step the user left.
class OnboardingWindowController final : public QObject {
    Q_OBJECT

public:
    static constexpr QSize preferredContentSize{760, 560};
    static constexpr const char* title = "Vellicor Setup";

    // Over the shared analytics and settings; never destroyed.
    static OnboardingWindowController& shared();
    // What the shared window's last step says about the toggle shortcut (see
    // OnboardingRootView::Services); set at start-up, before the window is first shown.
    static void configure(std::function<QString()> toggleShortcutNotice);

    // permission null: the desktop's accessibility bus.
    OnboardingWindowController(AppAnalytics& analytics, SettingsStore settingsStore,
                               std::shared_ptr<AccessibilityPermission> permission = nullptr,
                               std::function<QString()> toggleShortcutNotice = {}, QObject* parent = nullptr);
    ~OnboardingWindowController() override;

    // Centres the window on its first show, sends "Onboarding.shown", and brings the window to
    // the front with the keyboard.
    void show();
    // Stores "did_complete_onboarding", sends "Onboarding.completed", posts
    // "vellicorOnboardingCompleted" and closes the window, in that order.
    void completeOnboarding();

    ControllerWindow& window() { return *window_; }
    OnboardingRootView& rootView() { return *rootView_; }
    bool hasCentered() const { return window_->hasCentered(); }

private:
    AppAnalytics& analytics_;
    SettingsStore settingsStore_;
    std::unique_ptr<ControllerWindow> window_;
    OnboardingRootView* rootView_ = nullptr; // owned by the window
};

} // namespace Vellicor
