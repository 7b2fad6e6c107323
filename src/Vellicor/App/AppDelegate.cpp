/*
 * Builds the command bar's object graph and answers the application's life events. The constructor
 * stops the process when a required service is missing and fills the optional ones with shared
 * defaults. After that, no later call checks them for emptiness. Closures handed to the app state,
 * the shortcut facility and the command-shortcut controller hold the panel through a weak_ptr and
 * the delegate through a QPointer, so a callback after teardown does nothing. Setup completion is
 * read from user defaults on each query; it drives the activation policy, the tray menu's setup
 * items and what a launch or a reopen shows.
 */
#include "Vellicor/App/AppDelegate.h"

#include "DezodiduvOdar/Fatal.h"
#include "Vellicor/App/NotificationCenter.h"
#include "Vellicor/Diagnostics/FileLogger.h"
#include "Vellicor/Onboarding/OnboardingWindowController.h"
#include "Vellicor/Settings/LaunchAtLoginManager.h"
#include "Vellicor/Settings/PreferencesWindowController.h"
#include "Vellicor/Shortcuts/ShortcutOwners.h"
#include "Vellicor/Shortcuts/ShortcutRecorder.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QPointer>
#include <QUrlQuery>
#include <QWidget>

namespace Vellicor {

namespace {

// Returns the pointer unchanged when it is non-null; otherwise it ends the process through
// fatalError with a message naming the missing service. For std::function members the caller
// passes the member's address only when the function is non-empty, so an empty function counts as
// missing too.
template <class Pointer> Pointer required(Pointer pointer, const char* name) {
    if (!pointer) {
        DezodiduvOdar::fatalError(std::string("The application delegate was created without ") + name + ".");
    }
    return pointer;
}

// Any window of ours the user can see: not menus, tool tips or the tray icon's own window.
bool anyApplicationWindowVisible() {
    // The first top-level widget that passes every filter answers true; an empty widget list gives
    // false.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // A widget with WA_DontShowOnScreen can report isVisible() while never reaching the
        // screen, so it does not count.
        if (!widget->isVisible() || widget->testAttribute(Qt::WA_DontShowOnScreen)) {
            continue;
        }
        const Qt::WindowType type = widget->windowType();
        if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::Desktop || type == Qt::SplashScreen) {
            continue;
        }
        if (widget->windowFlags().testFlag(Qt::BypassWindowManagerHint)) {
            continue;
        }
        return true;
    }
    return false;
}

} // namespace

// Members initialise in declaration order, with services_ first, so the analytics, logger, app
// state and settings store can read it. The app state's dependencies are moved out of services_.
// Without a store in the optional, a default-constructed SettingsStore is used.
AppDelegate::AppDelegate(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)),
      analytics_(services_.analytics ? *services_.analytics : AppAnalytics::shared()),
      logger_(services_.logger ? *services_.logger
                               : static_cast<DezodiduvOdar::AILogger&>(FileLogger::shared())),
      appState_(std::make_unique<AppState>(std::move(services_.appState))),
      settingsStore_(services_.settingsStore ? *services_.settingsStore : SettingsStore()) {
    required(services_.makePanel ? &services_.makePanel : nullptr, "a panel factory");
    required(services_.shortcuts, "a global shortcut facility");
    required(services_.loginItem, "a login item");
    required(services_.statusTray, "a status tray");
    required(services_.openUrl ? &services_.openUrl : nullptr, "a URL opener");
    // Filling the optional callbacks here lets showWindowsAtLaunch, applicationShouldHandleReopen
    // and the menu actions call them unconditionally.
    if (!services_.showSettings) {
        services_.showSettings = [](const QString& source) {
            PreferencesWindowController::shared().show(source);
        };
    }
    if (!services_.showSetup) {
        services_.showSetup = [] { OnboardingWindowController::shared().show(); };
    }
    if (!services_.quit) {
        services_.quit = [] { QCoreApplication::quit(); };
    }
    if (!services_.hasVisibleWindows) {
        services_.hasVisibleWindows = anyApplicationWindowVisible;
    }
}

AppDelegate::~AppDelegate() {
    // The state's callbacks hold the panel weakly; the panel goes before the state it shows.
    toggleShortcut_.cancel();
    // Cancelling the subscription first keeps a toggle press from arriving while the objects its
    // handler reaches are being torn down.
    commandShortcutController_.reset();
    panelController_.reset();
}

void AppDelegate::applicationDidFinishLaunching() {
    // The tray icon first: the tray embeds it while the rest of the launch goes on.
    setupStatusItem();
    analytics_.signal("App.launched");

    // The stored choice is applied through a temporary manager. The callback captures the settings
    // store by value (mutable so its setter can run) to write back the value actually reached. The
    // result is kept for the General tab.
    launchAtLoginAtLaunch_ =
        LaunchAtLoginManager(*services_.loginItem, logger_)
            .setLaunchAtLoginEnabled(
                settingsStore_.launchAtLoginEnabled(),
                [store = settingsStore_](bool enabled) mutable { store.setLaunchAtLoginEnabled(enabled); },
                false);

    // Set before any window shows, from the stored completion flag.
    applyActivationPolicy();
    connect(&NotificationCenter::shared(), &NotificationCenter::onboardingCompleted, this,
            &AppDelegate::handleOnboardingCompleted);

    // The panel needs the app state to exist. Only weak pointers reach the state's callbacks, so
    // the state never keeps the panel alive once the destructor drops it.
    panelController_ = services_.makePanel(*appState_);
    std::weak_ptr<PanelPresenting> weakPanel = panelController_;
    appState_->setRequestClose([weakPanel] {
        if (auto panel = weakPanel.lock()) {
            panel->hide();
        }
    });
    appState_->setRequestPanelActivation([weakPanel] {
        if (auto panel = weakPanel.lock()) {
            panel->activateForInputIfNeeded();
        }
    });

    // Runs before the subscription so the toggle already has its default when listening starts.
    installDefaultToggleShortcut();
    // The owner list is rebuilt from the captured store on every call, so later settings changes
    // show through.
    services_.shortcuts->setOwners([store = settingsStore_] { return shortcutOwners(store); });
    QPointer<AppDelegate> weak(this);
    toggleShortcut_ = services_.shortcuts->onKeyDown(ShortcutName::toggleVellicor, [weak] {
        if (weak) {
            weak->handleToggleShortcut();
        }
    });
    commandShortcutController_ = std::make_unique<GlobalCommandShortcutsController>(
        settingsStore_, *services_.shortcuts,
        [weak](const UserCommand& command) {
            if (weak) {
                weak->handleSavedCommandShortcut(command);
            }
        },
        &logger_);

    // Queued, showWindowsAtLaunch runs on a later turn of the event loop, after the tray icon and
    // panel set up above.
    QMetaObject::invokeMethod(this, &AppDelegate::showWindowsAtLaunch, Qt::QueuedConnection);
}

void AppDelegate::showWindowsAtLaunch() {
    showOnboardingIfNeeded();
    // Example: setup done, launched by the user, no tray host gives Settings with source "launch".
    // A start at login, or any desktop with a tray host, shows nothing beyond the setup check.
    if (didCompleteOnboarding() && !services_.startedAtLogin && !services_.statusTray->isHostAvailable()) {
        services_.showSettings(QString::fromUtf8(launchSettingsSource));
    }
}

void AppDelegate::installDefaultToggleShortcut() {
    Platform::UserDefaults& defaults = settingsStore_.defaults();
    // First launch: no flag, no recorded shortcut, so Alt+Space is set and the flag written. Every
    // later launch returns here, even if the user has since cleared the shortcut.
    if (defaults.boolean(SettingsKeys::keyboardShortcutsInitialized).value_or(false)) {
        return; // whatever the user recorded or cleared since stays
    }
    // A shortcut already recorded under the toggle's name is kept as it is.
    if (!services_.shortcuts->shortcut(ShortcutName::toggleVellicor)) {
        services_.shortcuts->setShortcut(ShortcutName::toggleVellicor,
                                         Platform::KeyboardShortcut{Qt::Key_Space, Qt::AltModifier});
    }
    defaults.setBool(SettingsKeys::keyboardShortcutsInitialized, true);
}

void AppDelegate::handleToggleShortcut() {
    if (!panelController_) {
        return;
    }
    // A pending activation counts as open, so a second press while the panel is still coming up
    // closes it instead of showing it twice.
    if (panelController_->isPanelVisible() || panelController_->hasPendingActivation()) {
        appState_->handleEscape(UsageSessionEndReason::toggleShortcut);
    } else {
        // The press time is noted before show() so the new session can measure from the key press.
        appState_->noteShortcutPress(services_.shortcuts->pressTime());
        panelController_->show(QStringLiteral("keyboard_shortcut"), QStringLiteral("hotkey"));
        services_.shortcuts->retryInactiveGrabs(); // another program may have let go meanwhile
    }
}

void AppDelegate::handleSavedCommandShortcut(const UserCommand& command) {
    // No panel yet (before launch finishes) or a command that cannot run: the press is ignored.
    if (!panelController_ || !command.isExecutable()) {
        return;
    }
    // Also over an open panel: the new session replaces the running one.
    appState_->noteShortcutPress(services_.shortcuts->pressTime());
    panelController_->show(QStringLiteral("saved_command_shortcut"), QStringLiteral("saved-command"));
    appState_->executeSavedCommandShortcut(command);
    services_.shortcuts->retryInactiveGrabs(); // another program may have let go meanwhile
}

// The usage session ends first, with the terminate reason, before the pending work it may describe
// is cancelled.
void AppDelegate::applicationWillTerminate() {
    analytics_.endUsageSession(UsageSessionEndReason::appTerminated);
    appState_->cancelPendingSavedCommandSubmit();
    appState_->cancelActiveSubmitRequest(true);
    appState_->cancelSelectionDetection();
}

bool AppDelegate::applicationShouldHandleReopen() {
    logger_.info("Reopen requested by another launch.");
    // While setup is incomplete an already visible window (the setup window itself, say) is left
    // alone rather than reopened.
    if (!didCompleteOnboarding()) {
        if (!services_.hasVisibleWindows()) {
            showOnboardingIfNeeded();
        }
    } else if (!services_.statusTray->isHostAvailable()) {
        // Without a tray icon a launch from the menu is the one way to Settings left when the
        // toggle shortcut is taken by another program.
        services_.showSettings(QString::fromUtf8(reopenSettingsSource));
    }
    return true;
}

void AppDelegate::applicationStartedAgainAtLogin() {
    logger_.info("A start at login found Vellicor running; nothing is shown.");
}

// Empty unless a toggle shortcut is recorded and its grab status is exactly heldByAnotherProgram;
// any other status also gives an empty string.
QString AppDelegate::toggleShortcutNotice() const {
    const auto shortcut = services_.shortcuts->shortcut(ShortcutName::toggleVellicor);
    if (!shortcut || services_.shortcuts->grabStatus(ShortcutName::toggleVellicor) !=
                         Platform::KeyGrabStatus::heldByAnotherProgram) {
        return {};
    }
    const QString settingsWay = services_.statusTray->isHostAvailable()
                                    ? QStringLiteral("choose \"Settings...\" in Vellicor's tray menu")
                                    : QStringLiteral("start Vellicor again: its Settings window opens");
    return ShortcutRecorderField::displayText(*shortcut) +
           QStringLiteral(" is used by another program, so it does not open Vellicor. To choose "
                          "another shortcut, ") +
           settingsWay + QStringLiteral(", then record one for \"Show Vellicor\" on the General tab.");
}

void AppDelegate::openPreferences() {
    services_.showSettings(QStringLiteral("menu_bar"));
}

void AppDelegate::openOnboarding() {
    showOnboardingIfNeeded();
}

void AppDelegate::quitApp() {
    services_.quit();
}

// A missing key reads as false, so a fresh install counts as not set up.
bool AppDelegate::didCompleteOnboarding() const {
    return settingsStore_.defaults().boolean(SettingsKeys::didCompleteOnboarding).value_or(false);
}

// Example: completion flag true gives accessory; flag missing or false gives regular.
void AppDelegate::applyActivationPolicy() {
    activationPolicy_ = didCompleteOnboarding() ? ActivationPolicy::accessory : ActivationPolicy::regular;
}

void AppDelegate::showOnboardingIfNeeded() {
    // Re-evaluated on each call because setup may have completed since launch.
    applyActivationPolicy();
    if (!didCompleteOnboarding()) {
        services_.showSetup();
    }
    updateOnboardingMenuItemVisibility();
}

void AppDelegate::handleOnboardingCompleted() {
    applyActivationPolicy();
    updateOnboardingMenuItemVisibility();
}

void AppDelegate::updateOnboardingMenuItemVisibility() {
    // The menu's aboutToShow also calls this, so the items match the stored flag each time the
    // menu opens.
    statusMenu_.setSetupItemsVisible(!didCompleteOnboarding());
}

// Every action is connected before the tray icon is shown, so the menu works from the moment it
// appears.
void AppDelegate::setupStatusItem() {
    const QIcon icon = StatusMenu::menuBarImage();
    connect(statusMenu_.settingsAction, &QAction::triggered, this, &AppDelegate::openPreferences);
    connect(statusMenu_.setupAction, &QAction::triggered, this, &AppDelegate::openOnboarding);
    connect(statusMenu_.reportBugAction, &QAction::triggered, this,
            [this] { openHelpEmail(HelpEmailSubject::reportABug); });
    connect(statusMenu_.contactSupportAction, &QAction::triggered, this,
            [this] { openHelpEmail(HelpEmailSubject::contactSupport); });
    connect(statusMenu_.sendFeedbackAction, &QAction::triggered, this,
            [this] { openHelpEmail(HelpEmailSubject::sendFeedback); });
    connect(statusMenu_.quitAction, &QAction::triggered, this, &AppDelegate::quitApp);
    connect(&statusMenu_, &StatusMenu::aboutToShow, this, &AppDelegate::updateOnboardingMenuItemVisibility);
    // A plain click on the icon opens the menu too, as a right click does.
    connect(services_.statusTray, &Platform::StatusTray::activated, this,
            [this] { statusMenu_.menu().popup(QCursor::pos()); });

    // show() returns false without a tray host; the launch goes on and only the log records it.
    if (!services_.statusTray->show(icon, QString::fromUtf8(StatusMenu::toolTip), &statusMenu_.menu())) {
        logger_.info("No system tray is available; Vellicor is reached through its global shortcuts.");
    }
    updateOnboardingMenuItemVisibility();
}

QString AppDelegate::subjectText(HelpEmailSubject subject) {
    switch (subject) {
    case HelpEmailSubject::reportABug:
        return QStringLiteral("Report a Bug");
    case HelpEmailSubject::contactSupport:
        return QStringLiteral("Contact Support");
    case HelpEmailSubject::sendFeedback:
        return QStringLiteral("Send Feedback");
    }
    // Reached only for a value outside the three enumerators, giving an empty subject.
    return {};
}

// The address becomes the mailto path and the subject a single "subject" query item, e.g. subject
// "Report a Bug" gives mailto:<address>?subject=Report a Bug.
QUrl AppDelegate::helpEmailURL(const QString& address, const QString& subject) {
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(address);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), subject);
    url.setQuery(query);
    return url;
}

void AppDelegate::openHelpEmail(HelpEmailSubject subject) {
    const QString text = subjectText(subject);
    const QUrl url = helpEmailURL(QString::fromUtf8(supportEmailAddress), text);
    // An empty path means no address was given; the failure is logged and no handler is asked to
    // open anything.
    if (!url.isValid() || url.path().isEmpty()) {
        logger_.error("Failed to build help email URL for subject: " + text.toStdString());
        return;
    }
    services_.openUrl(url);
}

} // namespace Vellicor
