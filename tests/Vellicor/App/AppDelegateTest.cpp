/*
 * Checks how AppDelegate starts up, builds its tray menu, routes global shortcuts to the panel,
 * handles reopen and start-at-login launches, keeps autostart entries current, and ends a session
 * on termination. It does this against fakes and in-memory platform services. The fixture fills
 * AppDelegate::Services from an AppStateHarness, a GlobalShortcutFacility over a
 * FakeKeyGrabService, a login item, a FakeStatusTray and a FakePanel. Its callbacks record
 * settings sources, setup shows, opened URLs and quits in fields the tests inspect. Each test
 * writes defaults first, then calls launch(), then drives the delegate through grabs.press, menu
 * actions or delegate calls. Results are read from the panel's counters, logger lines and the
 * harness's sent signals.
 */
#include "Vellicor/App/AppDelegate.h"

#include "Platform/KeyGrabs/FakeKeyGrabService.h"
#include "Platform/LoginItem/DesktopEntryFormat.h"
#include "Platform/LoginItem/InMemoryLoginItem.h"
#include "Platform/LoginItem/XdgAutostartLoginItem.h"
#include "Platform/Tray/FakeStatusTray.h"
#include "Support/GuiApplication.h"
#include "Support/TestEnvironment.h"
#include "Vellicor/App/NotificationCenter.h"
#include "Vellicor/CommandBar/AppStateHarness.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <gtest/gtest.h>

using namespace Vellicor;
using Platform::KeyboardShortcut;
using TestSupport::processEventsUntil;

namespace {

// The toggle chord that a first launch is expected to store. Tests press ctrlAltE expecting the
// harness's saved command "eng" to run, so the stored commands carry that chord.
const KeyboardShortcut altSpace{Qt::Key_Space, Qt::AltModifier};
const KeyboardShortcut ctrlAltE{Qt::Key_E, Qt::ControlModifier | Qt::AltModifier};

// The panel as the delegate sees it; a show starts a usage session as the real one does.
class FakePanel final : public PanelPresenting {
public:
    // Holds a reference, not a copy. The analytics object is owned by the fixture's harness, which
    // is declared first and so outlives every panel the delegate creates.
    explicit FakePanel(AppAnalytics& analytics) : analytics_(analytics) {}

    // Starting a usage session here lets the delegate's later close end it with a reason, which
    // lastEndReason() reads from the sent signals.
    void show(const QString& entryPoint, const QString& logSource) override {
        shows.emplace_back(entryPoint, logSource);
        analytics_.beginUsageSession(entryPoint.toStdString(), false);
        visible = true;
    }
    // Clears pendingActivation as well as visible. After a hide the delegate sees the panel as
    // closed by both checks, unless a test sets the flag again.
    void hide() override {
        ++hides;
        visible = false;
        pendingActivation = false;
    }
    // Only counted; no test here drives focus, so the counter just proves the delegate asked.
    void activateForInputIfNeeded() override { ++activations; }
    bool isPanelVisible() const override { return visible; }
    // Tests set pendingActivation directly to model a panel that was shown passively and is still
    // waiting to take the keyboard.
    bool hasPendingActivation() const override { return pendingActivation; }

    std::vector<std::pair<QString, QString>> shows;
    int hides = 0;
    int activations = 0;
    bool visible = false;
    bool pendingActivation = false;

private:
    AppAnalytics& analytics_;
};

class AppDelegateTest : public ::testing::Test {
protected:
    // The order matters: harness reads and requests are finished first so worker threads can
    // return. Pending saved-command and active submits are then cancelled, and workers get up to
    // ten seconds. One event-loop pass delivers queued callbacks while the delegate still exists,
    // and only then is it destroyed.
    ~AppDelegateTest() override {
        harness.reads.finishAll();
        harness.requests.finishAll();
        if (delegate) {
            delegate->appState().cancelPendingSavedCommandSubmit();
            delegate->appState().cancelActiveSubmitRequest(true);
            EXPECT_TRUE(delegate->appState().waitForWorkers(std::chrono::seconds(10)));
            QCoreApplication::processEvents();
            delegate.reset();
        }
    }

    // Values written here before launch() are what the delegate reads at start; writes after
    // launch are seen only where the delegate re-reads them (menu opening, notices, reopen).
    Platform::UserDefaults& defaults() { return *harness.settings.defaults; }

    // Builds a fresh delegate each call. makePanel replaces the panel field, so tests that launch
    // in a loop reset the delegate between rounds. startedAtLogin marks a start from the autostart
    // entry rather than by the user.
    void launch(bool startedAtLogin = false) {
        AppDelegate::Services services;
        services.startedAtLogin = startedAtLogin;
        services.appState = harness.dependencies();
        services.settingsStore = harness.settings.store();
        // The factory stores the panel in the fixture so assertions can reach the same object the
        // delegate drives.
        services.makePanel = [this](AppState&) {
            panel = std::make_shared<FakePanel>(*harness.analytics);
            return panel;
        };
        services.shortcuts = &facility;
        // A pointer rather than the member itself, so a test can point it at a real XDG autostart
        // item before calling launch().
        services.loginItem = loginItemService;
        services.statusTray = &tray;
        services.showSettings = [this](const QString& source) { preferencesSources.push_back(source); };
        services.showSetup = [this] { ++onboardingShows; };
        services.openUrl = [this](const QUrl& url) {
            openedURLs.push_back(url.toString(QUrl::FullyEncoded));
            return true;
        };
        services.quit = [this] { ++quits; };
        // Read at each call, so tests flip visibleWindows between reopen calls without
        // relaunching.
        services.hasVisibleWindows = [this] { return visibleWindows; };
        services.analytics = harness.analytics.get();
        services.logger = &harness.logger;
        delegate = std::make_unique<AppDelegate>(std::move(services));
        // Must follow construction: launch work such as login item, shortcut grabs, tray and setup
        // check happens here, not in the constructor.
        delegate->applicationDidFinishLaunching();
        // The setup check runs one turn of the event loop after the launch.
        TestSupport::processEventsFor(std::chrono::milliseconds(20));
    }

    // Separators become "---" so a whole menu, including where its groups break, compares as one
    // vector.
    std::vector<QString> menuTitles() {
        std::vector<QString> titles;
        for (QAction* action : delegate->statusMenu().menu().actions()) {
            titles.push_back(action->isSeparator() ? QString("---") : action->text());
        }
        return titles;
    }
    // Skips hidden actions; the setup item and its separator stay in the menu but are hidden once
    // setup is complete.
    std::vector<QString> visibleMenuTitles() {
        std::vector<QString> titles;
        for (QAction* action : delegate->statusMenu().menu().actions()) {
            if (action->isVisible()) {
                titles.push_back(action->isSeparator() ? QString("---") : action->text());
            }
        }
        return titles;
    }
    // Keeps the endReason of the last UsageSession.ended signal, so after several sessions only
    // the most recent close counts. Returns an empty string when none was sent; at() throws if
    // such a signal lacks the parameter.
    std::string lastEndReason() {
        std::string reason;
        for (const auto& sent : harness.sentSignals()) {
            if (sent.name == "UsageSession.ended") {
                reason = sent.parameters.at("endReason");
            }
        }
        return reason;
    }

    // Declaration order is load-bearing: facility is built from harness settings, grabs and
    // logger, so those come first. delegate comes last and is therefore destroyed before
    // everything it points into.
    TestSupport::AppStateHarness harness;
    Platform::FakeKeyGrabService grabs;
    GlobalShortcutFacility facility{*harness.settings.shortcuts, grabs, harness.logger};
    Platform::InMemoryLoginItem loginItem;
    // Defaults to the in-memory item; the autostart test redirects it to a stack object that must
    // outlive the delegate.
    Platform::LoginItemService* loginItemService = &loginItem;
    Platform::FakeStatusTray tray;
    std::shared_ptr<FakePanel> panel;
    std::vector<QString> preferencesSources;
    int onboardingShows = 0;
    std::vector<QString> openedURLs;
    int quits = 0;
    bool visibleWindows = false;
    std::unique_ptr<AppDelegate> delegate;
};

// With empty defaults: launch at login is applied but not stored, the app is a regular (windowed)
// app, and the setup item is visible. The toggle gets Alt+Space and the initialized flag is set so
// the default is applied once only. Two command shortcuts are listened to, and the setup window
// opens once.
TEST_F(AppDelegateTest, FirstLaunchSetsEverythingUp) {
    launch();

    EXPECT_EQ(harness.count("App.launched"), 1u);
    EXPECT_EQ(loginItem.status(), Platform::LoginItemStatus::enabled);
    EXPECT_FALSE(defaults().contains(SettingsKeys::launchAtLoginEnabled)) << "applied, not stored";
    EXPECT_EQ(delegate->activationPolicy(), AppDelegate::ActivationPolicy::regular);

    EXPECT_TRUE(tray.isShown());
    EXPECT_EQ(tray.toolTip(), "Vellicor");
    EXPECT_EQ(tray.menu(), &delegate->statusMenu().menu());
    EXPECT_EQ(menuTitles(), (std::vector<QString>{"Settings...", "---", "Complete Setup...", "---", "Support",
                                                  "---", "Quit Vellicor"}));
    EXPECT_EQ(visibleMenuTitles(), menuTitles());
    EXPECT_EQ(delegate->statusMenu().settingsAction->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    EXPECT_EQ(delegate->statusMenu().quitAction->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    std::vector<QString> support;
    for (QAction* action : delegate->statusMenu().supportAction->menu()->actions()) {
        support.push_back(action->text());
    }
    EXPECT_EQ(support, (std::vector<QString>{"Report a Bug", "Contact Support", "Send Feedback"}));

    EXPECT_EQ(harness.settings.shortcuts->shortcut("toggleVellicor"), altSpace);
    EXPECT_EQ(defaults().boolean(SettingsKeys::keyboardShortcutsInitialized), true);
    EXPECT_EQ(facility.grabStatus("toggleVellicor"), Platform::KeyGrabStatus::active);
    EXPECT_EQ(delegate->commandShortcutController()->listenedCommandIDs().size(), 2u);
    EXPECT_EQ(onboardingShows, 1);
    EXPECT_FALSE(harness.logger.contains("ERROR"));
}

// The initialized flag means defaults were applied before, so an absent toggle shortcut is read as
// cleared by the user and Alt+Space is not re-added; press returns 0 because nothing holds the
// chord.
TEST_F(AppDelegateTest, ClearedToggleShortcutStaysCleared) {
    defaults().setBool(SettingsKeys::keyboardShortcutsInitialized, true);
    launch();
    EXPECT_EQ(harness.settings.shortcuts->shortcut("toggleVellicor"), std::nullopt);
    EXPECT_EQ(grabs.press(altSpace.combination()), 0);
}

// The stored false for launch at login wins over the item's enabled status: the delegate
// unregisters it rather than adopting the system's state.
TEST_F(AppDelegateTest, CompletedSetupRunsAsAnAgentWithoutTheSetupItems) {
    defaults().setBool(SettingsKeys::didCompleteOnboarding, true);
    defaults().setBool(SettingsKeys::launchAtLoginEnabled, false);
    loginItem.setStatus(Platform::LoginItemStatus::enabled);
    launch();
    EXPECT_EQ(delegate->activationPolicy(), AppDelegate::ActivationPolicy::accessory);
    EXPECT_EQ(onboardingShows, 0);
    EXPECT_EQ(visibleMenuTitles(),
              (std::vector<QString>{"Settings...", "---", "Support", "---", "Quit Vellicor"}));
    EXPECT_EQ(loginItem.status(), Platform::LoginItemStatus::notRegistered) << "the stored choice is applied";
}

// Completing setup (the setup window's notice) and a change seen when the menu opens both
// refresh the setup items and the activation policy.
TEST_F(AppDelegateTest, SetupCompletionHidesTheSetupItems) {
    // The policy is checked right after posting, so the notice reaches the delegate within
    // postOnboardingCompleted. The later aboutToShow proves the menu re-reads
    // didCompleteOnboarding on each opening, here turning the setup items back on.
    launch();
    defaults().setBool(SettingsKeys::didCompleteOnboarding, true);
    NotificationCenter::shared().postOnboardingCompleted();
    EXPECT_EQ(delegate->activationPolicy(), AppDelegate::ActivationPolicy::accessory);
    EXPECT_FALSE(delegate->statusMenu().setupItemsVisible());

    defaults().setBool(SettingsKeys::didCompleteOnboarding, false);
    emit delegate->statusMenu().menu().aboutToShow();
    EXPECT_TRUE(delegate->statusMenu().setupItemsVisible());
}

// The first press shows with entry point "keyboard_shortcut" and log source "hotkey". The second
// goes through the app state, which hides the panel and ends the session with reason
// "toggle_shortcut".
TEST_F(AppDelegateTest, ToggleShortcutOpensAndClosesThePanel) {
    launch();
    grabs.press(altSpace.combination());
    ASSERT_EQ(panel->shows.size(), 1u);
    EXPECT_EQ(panel->shows[0], std::make_pair(QString("keyboard_shortcut"), QString("hotkey")));

    grabs.press(altSpace.combination());
    EXPECT_EQ(panel->hides, 1) << "closed through the state";
    EXPECT_EQ(panel->shows.size(), 1u);
    EXPECT_EQ(lastEndReason(), "toggle_shortcut");

    // Shown passively and still waiting to take the keyboard: the toggle closes it too.
    panel->pendingActivation = true;
    // visible is already false after the second hide, so this close comes from
    // hasPendingActivation alone.
    grabs.press(altSpace.combination());
    EXPECT_EQ(panel->hides, 2);
    EXPECT_EQ(panel->shows.size(), 1u);
}

// The toggle press opens a session first; the command's press then shows again with its own entry
// point and log source, puts the command text in the input and sends the command's instruction as
// the request.
TEST_F(AppDelegateTest, SavedCommandShortcutOpensThePanelAndRunsTheCommand) {
    launch();
    grabs.press(altSpace.combination()); // an open panel is replaced by the command's session
    grabs.press(ctrlAltE.combination());
    ASSERT_EQ(panel->shows.size(), 2u);
    EXPECT_EQ(panel->shows[1], std::make_pair(QString("saved_command_shortcut"), QString("saved-command")));
    EXPECT_EQ(delegate->appState().inputText(), "eng");
    ASSERT_TRUE(harness.requests.waitForCalls(1));
    EXPECT_EQ(harness.requests.calls()[0].instruction, "translate to English");
    EXPECT_TRUE(harness.logger.contains("INFO Saved command shortcut triggered for 'eng'."));
}

// Settings from before chords were kept apart, holding one chord under two names: one press
// runs one action, Show Vellicor's first, otherwise the first command in list order.
struct StoredTwice {
    // Used both as the printed parameter and as the instantiated test's suffix.
    const char* what;  // the test's name
    bool toggleToo;    // Show Vellicor records the chord as well
    bool sumListFirst; // "sum" comes before "eng" in the list
    // The command whose trigger line is expected in the log; nullopt when the toggle takes the
    // chord and no command runs.
    std::optional<std::string> runs;
};

// Lets gtest print a parameter by its name in failure messages instead of as raw bytes.
void PrintTo(const StoredTwice& stored, std::ostream* out) {
    *out << stored.what;
}

class AChordStoredTwiceTest : public AppDelegateTest, public testing::WithParamInterface<StoredTwice> {};

// Two commands and optionally the toggle all hold Ctrl+Alt+E. press returning 1 and a single show
// prove one action ran. The trigger lines name the winner, and the loser's stored chord is still
// there afterwards.
TEST_P(AChordStoredTwiceTest, OnePressRunsOneAction) {
    const UserCommand eng{DezodiduvOdar::Uuid::generate(), "eng", "translate to English",
                          CommandAction::showOutput};
    const UserCommand sum{DezodiduvOdar::Uuid::generate(), "sum", "summarize", CommandAction::showOutput};
    SettingsStore store = harness.settings.store();
    // The order saved here decides which command wins when the toggle is not involved: the one
    // listed first.
    store.saveCommands(GetParam().sumListFirst ? std::vector{sum, eng} : std::vector{eng, sum});
    for (const std::string& name : {eng.shortcutName(), sum.shortcutName()}) {
        harness.settings.shortcuts->setShortcut(name, ctrlAltE);
    }
    if (GetParam().toggleToo) {
        harness.settings.shortcuts->setShortcut(ShortcutName::toggleVellicor, ctrlAltE);
    }
    launch();

    EXPECT_EQ(grabs.press(ctrlAltE.combination()), 1);
    ASSERT_EQ(panel->shows.size(), 1u);
    std::vector<std::string> triggered;
    for (const std::string& line : harness.logger.lines()) {
        if (line.find("Saved command shortcut triggered") != std::string::npos) {
            triggered.push_back(line);
        }
    }
    EXPECT_EQ(triggered, GetParam().runs ? std::vector{"INFO Saved command shortcut triggered for '" +
                                                       *GetParam().runs + "'."}
                                         : std::vector<std::string>{});
    // Checks the command listed second, the one that did not run, still holds the chord.
    EXPECT_EQ(harness.settings.shortcuts->shortcut(GetParam().sumListFirst ? eng.shortcutName()
                                                                           : sum.shortcutName()),
              ctrlAltE)
        << "nothing stored is deleted";
}

// The lambda turns each case's what into the test name suffix, e.g.
// AChordStoredTwiceTest/TwoCommandsSumFirst.
INSTANTIATE_TEST_SUITE_P(AppDelegateTest, AChordStoredTwiceTest,
                         testing::Values(StoredTwice{"TwoCommands", false, false, "eng"},
                                         StoredTwice{"TwoCommandsSumFirst", false, true, "sum"},
                                         StoredTwice{"ShowVellicorAndACommand", true, false, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.what); });

// A shortcut another program held at start is tried again when the panel opens: once that
// program let go, the next press works without recording it again.
TEST_F(AppDelegateTest, OpeningThePanelTakesAShortcutAnotherProgramLetGoOf) {
    // Held before launch, so the first grab attempt for the command's chord fails and stays
    // inactive until the panel opens.
    grabs.holdElsewhere(ctrlAltE.combination());
    launch();
    // Looks up the shortcut name of the stored command "eng"; grab status and log lines are keyed
    // by that name, not by the command text.
    std::string eng;
    for (const UserCommand& command : harness.settings.store().loadCommands()) {
        if (command.command == "eng") {
            eng = command.shortcutName();
        }
    }
    ASSERT_EQ(facility.grabStatus(eng), Platform::KeyGrabStatus::heldByAnotherProgram);
    grabs.releaseElsewhere(ctrlAltE.combination());

    // Opening the panel is what retries the inactive grab; no call to retryInactiveGrabs is made
    // here.
    grabs.press(altSpace.combination());
    ASSERT_EQ(panel->shows.size(), 1u);
    EXPECT_EQ(facility.grabStatus(eng), Platform::KeyGrabStatus::active);
    EXPECT_TRUE(harness.logger.contains("INFO Global shortcut Ctrl+Alt+E for \"" + eng + "\" is active."));
    EXPECT_EQ(grabs.press(ctrlAltE.combination()), 1);
    EXPECT_TRUE(harness.logger.contains("INFO Saved command shortcut triggered for 'eng'."));
}

TEST_F(AppDelegateTest, ReopenShowsTheSetupWindowOnlyWhileSetupIsIncompleteAndNothingIsShown) {
    launch();
    ASSERT_EQ(onboardingShows, 1);
    struct Case {
        bool completed;
        bool windowsVisible;
        int shows;
    };
    // Setup opens on reopen only when setup is incomplete and no window is visible: {false,false}
    // adds one show, a visible window {false,true} adds none, completed setup {true,false} adds
    // none. Reopen returns true in every case.
    for (const Case& c : {Case{false, false, 1}, Case{false, true, 0}, Case{true, false, 0}}) {
        defaults().setBool(SettingsKeys::didCompleteOnboarding, c.completed);
        visibleWindows = c.windowsVisible;
        const int before = onboardingShows;
        EXPECT_TRUE(delegate->applicationShouldHandleReopen());
        EXPECT_EQ(onboardingShows - before, c.shows) << c.completed << c.windowsVisible;
    }
    EXPECT_TRUE(harness.logger.contains("INFO Reopen requested by another launch."));
}

// Once setup is done, a desktop without a tray leaves no menu to open Settings from: a later
// launch (the applications menu's entry) opens it. With a tray, or before setup is done, it
// does not.
TEST_F(AppDelegateTest, WithoutATrayAReopenAfterSetupOpensSettings) {
    launch();
    struct Case {
        bool completed;
        bool trayHost;
        bool windowsVisible;
        int setupShows;
        int settingsShows;
    };
    // Completed setup with no tray host opens Settings from "reopen" even with a window visible.
    // With a tray host nothing opens. Incomplete setup without a tray shows setup, not Settings.
    for (const Case& c : {Case{true, false, false, 0, 1}, Case{true, false, true, 0, 1},
                          Case{true, true, false, 0, 0}, Case{false, false, false, 1, 0}}) {
        SCOPED_TRACE(testing::Message() << c.completed << c.trayHost << c.windowsVisible);
        defaults().setBool(SettingsKeys::didCompleteOnboarding, c.completed);
        tray.setHostAvailable(c.trayHost);
        visibleWindows = c.windowsVisible;
        const int setupBefore = onboardingShows;
        preferencesSources.clear();
        EXPECT_TRUE(delegate->applicationShouldHandleReopen());
        EXPECT_EQ(onboardingShows - setupBefore, c.setupShows);
        EXPECT_EQ(preferencesSources, std::vector<QString>(c.settingsShows, "reopen"));
    }
}

// Without a tray nothing shows that Vellicor runs: once setup is done, a launch by the user (from
// the applications menu) opens Settings at once; the start at login opens nothing, and with a tray
// neither does.
TEST_F(AppDelegateTest, WithoutATrayALaunchByTheUserAfterSetupOpensSettings) {
    struct Case {
        bool completed;
        bool trayHost;
        bool atLogin;
        int setupShows;
        int settingsShows;
    };
    // Trace: completed, no tray, user launch gives Settings from "launch". The same at login gives
    // nothing. A tray host gives nothing. Incomplete setup shows setup once whether or not the
    // start is at login.
    for (const Case& c :
         {Case{true, false, false, 0, 1}, Case{true, false, true, 0, 0}, Case{true, true, false, 0, 0},
          Case{false, false, false, 1, 0}, Case{false, false, true, 1, 0}}) {
        SCOPED_TRACE(testing::Message() << c.completed << c.trayHost << c.atLogin);
        defaults().setBool(SettingsKeys::didCompleteOnboarding, c.completed);
        tray.setHostAvailable(c.trayHost);
        onboardingShows = 0;
        preferencesSources.clear();
        launch(c.atLogin);
        EXPECT_EQ(onboardingShows, c.setupShows);
        EXPECT_EQ(preferencesSources, std::vector<QString>(c.settingsShows, "launch"));
        // Destroys this round's delegate so its grabs and tray are released before the next launch
        // builds another.
        delegate.reset();
    }
}

// An autostart entry an older build wrote starts this program without the argument of a start
// at login, so every login was taken for a launch by the user (Settings opened on a desktop
// without a tray). A launch brings such an entry up to date; the user's choice stays: an entry
// that is off stays off, none is added, and another program's or a system entry is not touched.
TEST_F(AppDelegateTest, ALaunchBringsAnOlderAutostartEntryUpToDateAndKeepsTheUsersChoice) {
    // Uses the real XDG autostart item inside a temporary home so actual .desktop files are
    // written, read and removed.
    TestSupport::TemporaryDirectory home;
    const QString userDirectory = QString::fromStdString((home.path() / "autostart").string());
    const QString systemDirectory = QString::fromStdString((home.path() / "xdg/autostart").string());
    const QString program = QCoreApplication::applicationFilePath();
    Platform::XdgAutostartLoginItem item(QStringLiteral("com.vellicor.Vellicor"), QStringLiteral("Vellicor"),
                                         program, {userDirectory, {systemDirectory}}, {}, {"--autostart"});
    loginItemService = &item;
    const QString userEntry = item.userEntryPath();
    const QString systemEntry = systemDirectory + "/com.vellicor.Vellicor.desktop";
    // Builds a minimal desktop entry around an Exec value; the optional extra lines (X-Kept=yes
    // below) show a file was left byte for byte rather than rewritten.
    const auto entry = [](const QString& exec, const QByteArray& more = {}) {
        return "[Desktop Entry]\nType=Application\nName=Vellicor\nExec=" + exec.toUtf8() + "\n" + more;
    };
    // current carries --autostart, as the start-at-login argument; older is the program alone, as
    // an older build wrote it.
    const QString current = Platform::encodeExecValue(program, {"--autostart"});
    const QString older = Platform::encodeExecArgument(program);
    const QString otherProgram = Platform::encodeExecValue("/bin/sh", {"-c", "true"});
    struct Case {
        const char* name;
        bool wanted;                      // the stored choice
        QByteArray userBefore;            // empty: none
        QByteArray systemBefore;          // empty: none
        std::optional<QString> execAfter; // the user entry's Exec afterwards; none: no user entry
        bool userEntryRewritten;
    };
    // Only an older entry of this program with launch at login on is rewritten and logged. A
    // current entry and a foreign entry stay as they are. A system entry alone leads to no user
    // entry. With the choice off, an older user entry ends up absent and none is created.
    const Case cases[] = {
        {"an older entry of this program", true, entry(older), {}, current, true},
        {"an entry of this build", true, entry(current, "X-Kept=yes\n"), {}, current, false},
        {"another program's entry", true, entry(otherProgram), {}, otherProgram, false},
        {"a system entry", true, {}, entry(older), std::nullopt, false},
        {"an older entry, launch at login off", false, entry(older), {}, std::nullopt, false},
        {"no entry, launch at login off", false, {}, {}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are removed first because the same home is reused, so each case starts from
        // exactly its own userBefore and systemBefore.
        QFile::remove(userEntry);
        QFile::remove(systemEntry);
        for (const auto& [path, contents] :
             {std::pair(userEntry, c.userBefore), std::pair(systemEntry, c.systemBefore)}) {
            // Empty contents mean no file is written for that location.
            if (!contents.isEmpty()) {
                QDir().mkpath(QFileInfo(path).absolutePath());
                QFile file(path);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(contents);
            }
        }
        defaults().setBool(SettingsKeys::launchAtLoginEnabled, c.wanted);
        harness.logger.clear();
        // Launched as a start at login, so setup and Settings are not opened while the entry is
        // checked.
        launch(true);
        QFile file(userEntry);
        // A missing user entry reads as empty, which is what cases with no execAfter expect.
        const QByteArray after = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        if (c.execAfter) {
            EXPECT_EQ(Platform::readDesktopEntryGroup(after).value("Exec"), *c.execAfter);
        } else {
            EXPECT_TRUE(after.isEmpty()) << after.toStdString();
        }
        // The byte comparison applies only where an untouched entry must remain; an entry removed
        // because the choice is off is excluded.
        if (!c.userEntryRewritten && !c.userBefore.isEmpty() && c.wanted) {
            EXPECT_EQ(after, c.userBefore) << "a current or foreign entry is left as it is";
        }
        EXPECT_EQ(harness.logger.contains("Brought the login item an older version wrote up to date."),
                  c.userEntryRewritten);
        EXPECT_FALSE(harness.logger.contains("ERROR")) << harness.logger.text();
        // The stored choice itself is never changed by bringing the entry up to date.
        EXPECT_EQ(defaults().boolean(SettingsKeys::launchAtLoginEnabled), c.wanted);
        delegate.reset();
    }
}

// A start at login that finds Vellicor running shows nothing, also where a launch by the user
// would open the setup window or Settings.
TEST_F(AppDelegateTest, ALaterStartAtLoginShowsNothing) {
    launch();
    for (const bool completed : {false, true}) {
        defaults().setBool(SettingsKeys::didCompleteOnboarding, completed);
        tray.setHostAvailable(false);
        const int setupBefore = onboardingShows;
        preferencesSources.clear();
        // Calls the path for a second start at login while the delegate runs; with no tray and
        // either setup state, neither setup nor Settings opens.
        delegate->applicationStartedAgainAtLogin();
        EXPECT_EQ(onboardingShows, setupBefore);
        EXPECT_TRUE(preferencesSources.empty());
    }
    EXPECT_TRUE(harness.logger.contains("INFO A start at login found Vellicor running; nothing is shown."));
}

// The setup's last step tells a user whose toggle shortcut another program holds that it does
// not open Vellicor and where to change it, on a desktop with a tray and on one without.
TEST_F(AppDelegateTest, TheToggleShortcutNoticeSaysWhereToChangeAShortcutHeldElsewhere) {
    grabs.holdElsewhere(altSpace.combination());
    launch();
    ASSERT_EQ(facility.grabStatus("toggleVellicor"), Platform::KeyGrabStatus::heldByAnotherProgram);
    // With a tray host the notice points to the tray menu's Settings item; without one it tells
    // the user to start the program again, since a reopen then opens Settings.
    EXPECT_EQ(delegate->toggleShortcutNotice(),
              "Alt+Space is used by another program, so it does not open Vellicor. To choose another "
              "shortcut, choose \"Settings...\" in Vellicor's tray menu, then record one for \"Show "
              "Vellicor\" on the General tab.");
    tray.setHostAvailable(false);
    EXPECT_EQ(delegate->toggleShortcutNotice(),
              "Alt+Space is used by another program, so it does not open Vellicor. To choose another "
              "shortcut, start Vellicor again: its Settings window opens, then record one for \"Show "
              "Vellicor\" on the General tab.");

    grabs.releaseElsewhere(altSpace.combination());
    // Retries now that the chord is free; the notice is empty once the grab is active.
    facility.retryInactiveGrabs();
    EXPECT_EQ(delegate->toggleShortcutNotice(), "") << "Alt+Space works";
    // With the toggle shortcut cleared there is nothing to warn about, so the notice is empty too.
    facility.setShortcut(ShortcutName::toggleVellicor, std::nullopt);
    EXPECT_EQ(delegate->toggleShortcutNotice(), "") << "no shortcut recorded";
}

// The tray menu's keys work while it is open, from the menu and from its submenu, and each runs
// its item as a click does.
TEST_F(AppDelegateTest, TheTrayMenusKeysRunTheirItemsWhileItIsOpen) {
    launch();
    QMenu& menu = delegate->statusMenu().menu();
    QMenu* support = delegate->statusMenu().supportAction->menu();
    // Sends key presses straight to a widget, so shortcut handling is exercised without a real
    // keyboard.
    auto press = [](QWidget* target, int key, Qt::KeyboardModifiers modifiers) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QCoreApplication::sendEvent(target, &event);
    };
    menu.popup(QPoint(10, 10));
    // popup() does not make the menu visible at once; events are processed until it is.
    ASSERT_TRUE(processEventsUntil([&] { return menu.isVisible(); }));
    press(&menu, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(preferencesSources, std::vector<QString>{"menu_bar"});
    EXPECT_FALSE(menu.isVisible());

    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(processEventsUntil([&] { return menu.isVisible(); }));
    // Ctrl+W matches no item, so the menu stays open rather than closing on any Ctrl chord.
    press(&menu, Qt::Key_W, Qt::ControlModifier); // no item's key
    EXPECT_TRUE(menu.isVisible());
    // Sent to the submenu: Ctrl+Q still reaches Quit in the top menu, runs it once and closes the
    // whole menu.
    press(support, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(menu.isVisible());
    EXPECT_EQ(preferencesSources.size(), 1u);
}

// The menu opens on the icon's press, so a double click's second press lands on the open menu,
// over its first item: the menu stays open and runs nothing.
TEST_F(AppDelegateTest, ADoubleClickOnTheTrayIconLeavesItsMenuOpen) {
    launch();
    QMenu& menu = delegate->statusMenu().menu();
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(processEventsUntil([&] { return menu.isVisible(); }));
    // Targets the centre of the Settings item, the item that lies under the icon's press.
    const QPoint item = menu.actionGeometry(delegate->statusMenu().settingsAction).center();
    for (const QEvent::Type type : {QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, item, menu.mapToGlobal(item), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&menu, &event);
    }
    EXPECT_TRUE(menu.isVisible());
    EXPECT_TRUE(preferencesSources.empty());
    // Hidden explicitly so the open popup does not outlive the delegate.
    menu.hide();
}

// Each item calls its service callback: Settings with source "menu_bar", setup adding to the
// launch's one show (so 2), each support item opening a mail link whose subject is its title,
// percent-encoded.
TEST_F(AppDelegateTest, MenuActions) {
    launch();
    StatusMenu& menu = delegate->statusMenu();
    menu.settingsAction->trigger();
    EXPECT_EQ(preferencesSources, std::vector<QString>{"menu_bar"});

    menu.setupAction->trigger();
    EXPECT_EQ(onboardingShows, 2);

    menu.reportBugAction->trigger();
    menu.contactSupportAction->trigger();
    menu.sendFeedbackAction->trigger();
    EXPECT_EQ(openedURLs, (std::vector<QString>{"mailto:support@vellicor.com?subject=Report%20a%20Bug",
                                                "mailto:support@vellicor.com?subject=Contact%20Support",
                                                "mailto:support@vellicor.com?subject=Send%20Feedback"}));

    menu.quitAction->trigger();
    EXPECT_EQ(quits, 1);
}

TEST(AppDelegateHelpEmailTest, SubjectIsPercentEncoded) {
    // Traced: "A & B?" becomes A%20%26%20B? since spaces and the ampersand are encoded in the
    // subject but the trailing question mark stays literal in the query.
    EXPECT_EQ(AppDelegate::helpEmailURL("help@example.com", "A & B?").toString(QUrl::FullyEncoded),
              "mailto:help@example.com?subject=A%20%26%20B?");
}

// Quitting ends the usage session with "app_terminated" and cancels the running request.
TEST_F(AppDelegateTest, TerminationEndsTheSessionAndCancelsTheRequest) {
    // A full request is set up first: the toggle opens a session, a read for "T1" is answered with
    // the text "hello", and a typed instruction is submitted until the request harness sees it.
    launch();
    grabs.press(altSpace.combination());
    AppState& state = delegate->appState();
    state.prepareForOpen("T1", 0);
    ASSERT_TRUE(harness.reads.waitForCalls(1));
    harness.reads.finish(0, TestSupport::found(TestSupport::textContext("hello")));
    ASSERT_TRUE(processEventsUntil([&] { return state.hasSelection(); }));
    state.inputChanged("translate", InputChangeSource::user);
    state.submit(SubmitAction::showOutput);
    ASSERT_TRUE(harness.requests.waitForCalls(1));

    // Termination must both cancel the in-flight request and end the session with
    // "app_terminated", leaving the state no longer loading.
    delegate->applicationWillTerminate();
    EXPECT_TRUE(harness.requests.waitForCancellation(0));
    EXPECT_FALSE(state.isLoading());
    EXPECT_EQ(lastEndReason(), "app_terminated");
}

// Failures of desktop services are logged and the launch goes on: the login item cannot be
// written, the window manager holds Alt+Space, and no tray runs.
TEST_F(AppDelegateTest, LaunchSurvivesFailingDesktopServices) {
    // Three failures at once: the login item write fails, the toggle chord is held, and no tray
    // host runs. Each is logged and launch continues to the setup window and a working command
    // shortcut.
    loginItem.setFailure("The autostart folder is read-only.");
    grabs.holdElsewhere(altSpace.combination());
    tray.setHostAvailable(false);
    launch();

    EXPECT_TRUE(harness.logger.contains(
        "ERROR Failed to update launch at login state to true. (The autostart folder is read-only.)"));
    // A failed apply stores nothing; launchAtLoginAtLaunch keeps enabled false, succeeded false
    // and the error text for later display.
    EXPECT_FALSE(defaults().contains(SettingsKeys::launchAtLoginEnabled));
    EXPECT_FALSE(delegate->launchAtLoginAtLaunch().succeeded) << "kept for the General tab";
    EXPECT_FALSE(delegate->launchAtLoginAtLaunch().enabled);
    EXPECT_EQ(delegate->launchAtLoginAtLaunch().errorDescription, "The autostart folder is read-only.");
    EXPECT_EQ(facility.grabStatus("toggleVellicor"), Platform::KeyGrabStatus::heldByAnotherProgram);
    EXPECT_TRUE(
        harness.logger.contains("ERROR Global shortcut Alt+Space for \"toggleVellicor\" is not available"));
    EXPECT_TRUE(harness.logger.contains(
        "INFO No system tray is available; Vellicor is reached through its global shortcuts."));
    EXPECT_EQ(onboardingShows, 1);

    grabs.press(ctrlAltE.combination());
    EXPECT_EQ(panel->shows.size(), 1u) << "the saved commands' shortcuts still work";
}

} // namespace
