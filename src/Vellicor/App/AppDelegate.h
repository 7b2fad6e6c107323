#pragma once

#include "DezodiduvOdar/AILogger.h"
#include "Platform/LoginItem/LoginItemService.h"
#include "Platform/Tray/StatusTray.h"
#include "Vellicor/App/StatusMenu.h"
#include "Vellicor/CommandBar/AppState.h"
#include "Vellicor/Diagnostics/AppAnalytics.h"
#include "Vellicor/Panel/PanelPresenting.h"
#include "Vellicor/Selection/ScreenSelection.h"
#include "Vellicor/Settings/LaunchAtLoginManager.h"
#include "Vellicor/Settings/SettingsStore.h"
#include "Vellicor/Shortcuts/GlobalCommandShortcutsController.h"
#include "Vellicor/Shortcuts/GlobalShortcutFacility.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace Vellicor {

// Wires the command bar together and answers the application's life events: at launch it
// records the launch, applies the launch-at-login choice, puts the icon with its menu in the
// tray, makes the command panel, records Alt+Space as the toggle shortcut on the very first
// launch, listens to the toggle and to the saved commands' shortcuts, and shows the setup
// window while setup is incomplete. It also handles a second launch (reopen), the menu's
// actions and the quit. Everything runs on the main thread; closures handed to other objects
// hold the delegate or the panel weakly.
class AppDelegate final : public QObject {
    Q_OBJECT

public:
    // Where windows of the application go on this desktop: regular while setup is incomplete,
    // accessory (a tray agent without windows of its own) once it is complete. Linux shells
    // show both alike; the state is kept for the views that ask.
    enum class ActivationPolicy { regular, accessory };
    enum class HelpEmailSubject { reportABug, contactSupport, sendFeedback };

    using PanelFactory = std::function<std::shared_ptr<PanelPresenting>(AppState& appState)>;

    struct Services {
        AppState::Dependencies appState;
        std::optional<SettingsStore> settingsStore;              // none: over the process-wide services
        PanelFactory makePanel;                                  // required
        GlobalShortcutFacility* shortcuts = nullptr;             // required
        Platform::LoginItemService* loginItem = nullptr;         // required
        Platform::StatusTray* statusTray = nullptr;              // required
        std::function<void(const QString& source)> showSettings; // empty: the shared Settings window
        std::function<void()> showSetup;                         // empty: the shared setup window
        std::function<bool(const QUrl&)> openUrl;                // required: the desktop's handler
        std::function<void()> quit;                              // empty: QCoreApplication::quit()
        std::function<bool()> hasVisibleWindows;   // empty: any visible window of the application
        bool startedAtLogin = false;               // by the autostart entry, not by the user
        AppAnalytics* analytics = nullptr;         // null: the shared wrapper
        DezodiduvOdar::AILogger* logger = nullptr; // null: the file logger
    };

    static constexpr const char* supportEmailAddress = "support@vellicor.com";

    explicit AppDelegate(Services services, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The launch, in its order; the setup check follows one turn of the event loop later. Once
    // setup is done, a launch by the user on a desktop without a tray opens Settings then (source
    // "launch"): nothing else would show that Vellicor runs. A start at login opens nothing.
    void applicationDidFinishLaunching();
    static constexpr const char* launchSettingsSource = "launch";
    // The argument the autostart entry starts Vellicor with.
    static constexpr const char* startedAtLoginArgument = "--autostart";
    // Ends the usage session ("app_terminated"), then drops a waiting saved command and cancels
    // the request.
    void applicationWillTerminate();
    // A later launch asked this instance to show itself: while setup is incomplete and no window
    // is up, the setup window comes back; once it is complete, on a desktop without a tray,
    // Settings opens (source "reopen"), since there is no tray menu to open it from. Always true.
    bool applicationShouldHandleReopen();
    static constexpr const char* reopenSettingsSource = "reopen";
    // A later start at login found this instance running (the session started it twice, or the
    // user had started it first): nothing is shown, as at a first start at login.
    void applicationStartedAgainAtLogin();

    // What the setup's last step says when another program holds the toggle shortcut: that it
    // does not open Vellicor, and the way to Settings' recorder on this desktop; empty while the
    // shortcut works or none is recorded.
    QString toggleShortcutNotice() const;

    // The menu's actions.
    void openPreferences();
    void openOnboarding();
    void openHelpEmail(HelpEmailSubject subject);
    void quitApp();

    static QString subjectText(HelpEmailSubject subject);
    // mailto:<support address>?subject=<subject>, or an invalid URL when none can be built.
    static QUrl helpEmailURL(const QString& address, const QString& subject);

    AppState& appState() { return *appState_; }
    SettingsStore& settingsStore() { return settingsStore_; }
    PanelPresenting* panelController() const { return panelController_.get(); }
    GlobalCommandShortcutsController* commandShortcutController() const {
        return commandShortcutController_.get();
    }
    StatusMenu& statusMenu() { return statusMenu_; }
    ActivationPolicy activationPolicy() const { return activationPolicy_; }
    // What became of the stored launch-at-login choice applied at launch (the General tab shows a
    // failure under its switch).
    const LaunchAtLoginResult& launchAtLoginAtLaunch() const { return launchAtLoginAtLaunch_; }

private:
    void setupStatusItem();
    void showOnboardingIfNeeded();
    void showWindowsAtLaunch();
    void handleOnboardingCompleted();
    void updateOnboardingMenuItemVisibility();
    void applyActivationPolicy();
    bool didCompleteOnboarding() const;
    void installDefaultToggleShortcut();
    void handleToggleShortcut();
    void handleSavedCommandShortcut(const UserCommand& command);

    Services services_;
    AppAnalytics& analytics_;
    DezodiduvOdar::AILogger& logger_;
    std::unique_ptr<AppState> appState_;
    SettingsStore settingsStore_;
    std::shared_ptr<PanelPresenting> panelController_;
    ScreenSelectionController selectionController_; // made and kept; nothing starts it
    ScreenCaptureService screenCaptureService_;     // made and kept; nothing calls it
    std::unique_ptr<GlobalCommandShortcutsController> commandShortcutController_;
    GlobalShortcutFacility::Subscription toggleShortcut_;
    StatusMenu statusMenu_;
    ActivationPolicy activationPolicy_ = ActivationPolicy::regular;
    LaunchAtLoginResult launchAtLoginAtLaunch_;
};

} // namespace Vellicor
