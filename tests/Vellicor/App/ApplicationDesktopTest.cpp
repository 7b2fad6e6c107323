// The built application end to end, as a user runs it: installed into a fresh prefix, started
// by a user with a fresh home, its API key in the session's real Secret Service, its provider a
// loopback server replaying a recorded Chat Completions stream, driven with real key presses.
#include "DezodiduvOdar/KeychainStore.h"
#include "DezodiduvOdar/Uuid.h"
#include "Platform/Accessibility/AtspiAccessibility.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Secrets/LibsecretSecretStore.h"
#include "Support/AccessibleTexts.h"
#include "Support/ChildProcesses.h"
#include "Support/GuiApplication.h"
#include "Support/InstalledApplication.h"
#include "Support/LoopbackServer.h"
#include "Support/RecordingLogger.h"
#include "Support/TestEnvironment.h"
#include "Support/TestSettings.h"
#include "Vellicor/Settings/UserCommand.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <thread>
#include <unistd.h>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

constexpr const char* service = "com.vellicor.Vellicor";
constexpr const char* keyAccount = "openai_api_key";
constexpr const char* sessionAccount = "openai_pro_plus_oauth_session";
constexpr const char* noProviderMessage = "Configure any AI provider in Settings";

// An account session whose access token is fresh for days, so no refresh is asked for.
std::string freshSession(const std::string& accessToken) {
    const auto inTenDays = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch() + std::chrono::hours(240))
                               .count();
    return accountSessionJSON(static_cast<double>(inTenDays), accessToken);
}

// One user's installation with the OpenAI key in the Secret Service and OpenAI chosen; the
// provider answers every request with the recorded stream.
class ApplicationDesktopTest : public ::testing::Test {
protected:
    ApplicationDesktopTest() : app(InstalledApplication::loopbackCatalog(server.url(""))) {
        server.setResponder([](const RecordedRequest& request) {
            return LoopbackResponse::eventStream(
                providerFixture(request.target == "/openai-pro-plus"
                                    ? "openai-responses-stream-text.txt"
                                    : "openai-chat-stream-include-usage.txt"),
                512, std::chrono::milliseconds(2));
        });
        keychain.save(keyAccount, apiKey);
        app.settings()->setString("ai_provider_current", "openai");
    }
    ~ApplicationDesktopTest() override {
        keychain.remove(keyAccount);
        keychain.remove(sessionAccount);
    }

    // Starts the application and waits for its icon in the tray and for the grabs of its
    // shortcuts (the saved commands' come last).
    void startAndWaitForTheTrayIcon() {
        const int emptyTrayWidth = trayPanel().width();
        ASSERT_TRUE(app.start()) << app.standardError();
        ASSERT_TRUE(eventually([&] { return trayPanel().width() >= emptyTrayWidth + 16; })) << "no tray icon";
        ASSERT_TRUE(app.waitForLogLine("Global shortcut Alt+Space for \"toggleVellicor\" is active."))
            << app.log();
        ASSERT_TRUE(app.waitForLogLine("Global shortcut Ctrl+Alt+G for")) << app.log();
    }

    LoopbackServer server;
    InstalledApplication app;
    RecordingLogger keychainLog;
    DezodiduvOdar::KeychainStore keychain{service, keychainLog, Platform::LibsecretSecretStore::shared()};
    const std::string apiKey = "sk-e2e-" + DezodiduvOdar::Uuid::generate().lowercaseString();
};

// The first launch: the icon sits in the tray, the setup window opens, the login item is
// written and Alt+Space becomes the toggle; a saved command's shortcut sends its request with
// the key from the Secret Service; a second launch hands over to the running one, which shows
// the setup window again; SIGTERM quits through the normal road; the log never holds the key.
TEST_F(ApplicationDesktopTest, FirstLaunchRunsAsATrayAgentAndHandsLaterLaunchesOver) {
    startAndWaitForTheTrayIcon();
    std::optional<DesktopWindow> setup;
    EXPECT_TRUE(eventually([&] { return (setup = viewableWindow(app.pid(), "Vellicor Setup")).has_value(); }))
        << "the setup window did not open";
    ASSERT_TRUE(std::filesystem::exists(app.autostartPath()));
    // The entry tells the program it starts at login, when it opens no window.
    EXPECT_NE(readFile(app.autostartPath()).find("Exec=" + app.executable().string() + " --autostart\n"),
              std::string::npos)
        << readFile(app.autostartPath());
    auto settings = app.settings();
    EXPECT_EQ(settings->string("KeyboardShortcuts_toggleVellicor"), "Alt+Space");
    EXPECT_EQ(settings->boolean("keyboard_shortcuts_initialized"), true);

    sendKeys("ctrl+alt+e");
    ASSERT_TRUE(server.waitForRequests(1, 15s)) << app.log();
    const RecordedRequest request = server.requests().front();
    EXPECT_EQ(request.target, "/v1/chat/completions");
    EXPECT_EQ(request.header("Authorization"), "Bearer " + apiKey);
    EXPECT_NE(request.body.find("translate to English"), std::string::npos) << request.body;
    EXPECT_TRUE(app.waitForLogLine("Saved command shortcut triggered for 'eng'."));
    EXPECT_TRUE(app.waitForLogLine("Response received.", 15s)) << app.log();
    sendKeys("alt+space"); // the panel the command opened closes again
    EXPECT_TRUE(eventually([&] { return viewableWindows(app.pid()).size() == 1; }));

    // The user closes the setup window; launching the application again brings it back.
    if (setup) {
        runProgram("xdotool", {"windowactivate", "--sync", QString::number(setup->id)});
        sendKeys("alt+F4");
        EXPECT_TRUE(eventually([&] { return !viewableWindow(app.pid(), "Vellicor Setup"); }));
    }
    EXPECT_EQ(app.launchAgain(), 0);
    EXPECT_TRUE(app.waitForLogLine("Reopen requested by another launch."));
    EXPECT_TRUE(eventually([&] { return viewableWindow(app.pid(), "Vellicor Setup").has_value(); }));
    EXPECT_TRUE(app.isRunning());

    EXPECT_EQ(app.terminate(), 0) << app.standardError();
    const std::string log = app.log();
    EXPECT_NE(log.find("[INFO] Quit requested by signal 15."), std::string::npos) << log;
    EXPECT_NE(log.find("[INFO] Vellicor quit."), std::string::npos) << log;
    EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
    EXPECT_EQ(log.find(apiKey), std::string::npos);
    EXPECT_EQ(log.find("sk-e2e"), std::string::npos);
}

// A user whose setup is complete: Alt+Space opens the panel, the typed instruction goes to the
// provider with Return and the streamed answer appears in the panel, Escape closes it. The
// answer is read back through the accessibility bus, and a screenshot of the open panel is kept
// in the build folder.
TEST_F(ApplicationDesktopTest, ToggleShortcutOpensThePanelThatStreamsTheAnswer) {
    Platform::AtspiAccessibility::prepareProcess(); // before this process's own application object
    guiApplication();
    Platform::AtspiAccessibility accessibility(static_cast<std::int32_t>(getpid()));
    app.settings()->setBool("did_complete_onboarding", true);
    startAndWaitForTheTrayIcon();
    ASSERT_TRUE(viewableWindows(app.pid()).empty()) << "an agent shows no window at start";

    sendKeys("alt+space");
    std::vector<DesktopWindow> shown;
    ASSERT_TRUE(eventually([&] { return !(shown = viewableWindows(app.pid())).empty(); })) << app.log();
    // The panel takes the keyboard once the selection of the frontmost application was read.
    ASSERT_TRUE(app.waitForLogLine("focused")) << app.log();

    typeText("hello");
    sendKeys("Return");
    ASSERT_TRUE(server.waitForRequests(1, 15s)) << app.log();
    EXPECT_NE(server.requests().front().body.find("hello"), std::string::npos);
    ASSERT_TRUE(app.waitForLogLine("Response received.", 15s)) << app.log();
    const auto pid = static_cast<std::int32_t>(app.pid());
    EXPECT_TRUE(eventually([&] { return showsText(accessibility, pid, "The best pizza toppings can vary"); }))
        << "the answer is not shown";
    // libcurl and its TLS libraries, which never unload, stay out of the agent: a helper of its
    // own, installed where the package puts it, made the request.
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    EXPECT_EQ(mapped.find("libcurl"), std::string::npos);
    EXPECT_EQ(mapped.find("libcrypto"), std::string::npos);
    auto helpers = [&] {
        std::size_t count = 0;
        for (const auto& child : childProcesses(pid)) {
            count += child.name == "vellicor-https";
        }
        return count;
    };
    EXPECT_GE(helpers(), 1u);

    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    std::this_thread::sleep_for(300ms); // the last frame of the streamed text, at its full height
    shown = viewableWindows(app.pid());
    ASSERT_EQ(shown.size(), 1u);
    const QPixmap shot = screen->grabWindow(0).copy(shown.front().frame.adjusted(-24, -24, 24, 24));
    const std::string shotPath = std::string(VELLICOR_BUILD_DIR) + "/application-panel-answer.png";
    EXPECT_TRUE(shot.save(QString::fromStdString(shotPath)));

    sendKeys("Escape");
    EXPECT_TRUE(eventually([&] { return viewableWindows(app.pid()).empty(); }));
    // The helper keeps its connection for the next opening (until libcurl would no longer reuse
    // it), and ends with the agent.
    const auto kept = childProcesses(pid);
    EXPECT_GE(kept.size(), 1u) << "the helper that answered ended with the panel";
    EXPECT_EQ(app.terminate(), 0) << app.standardError();
    for (const auto& helper : kept) {
        EXPECT_EQ(helper.name, "vellicor-https");
        EXPECT_TRUE(eventually([&] {
            std::ifstream stat("/proc/" + std::to_string(helper.pid) + "/stat");
            std::string pidField, name;
            char state = 'Z';
            stat >> pidField >> name >> state;
            return !stat || state == 'Z';
        })) << "a helper outlived the agent";
    }
    const std::string log = app.log();
    EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
    EXPECT_EQ(log.find(apiKey), std::string::npos);
    EXPECT_EQ(log.find("pizza"), std::string::npos) << "an answer's text is never logged";
}

// Settings written before chords were kept apart hold Ctrl+Alt+E under "eng" and under "sum",
// listed after it: a real press runs "eng" alone. After a restart with Show Vellicor on the same
// chord too, a press opens the panel alone and the next one closes it. Nothing stored is deleted.
TEST_F(ApplicationDesktopTest, AChordStoredUnderTwoNamesRunsOneActionPerPressAlsoAfterARestart) {
    using Vellicor::CommandAction;
    using Vellicor::UserCommand;
    const UserCommand eng{DezodiduvOdar::Uuid::generate(), "eng", "translate to English",
                          CommandAction::showOutput};
    const UserCommand gram{DezodiduvOdar::Uuid::generate(), "gram", "fix grammar",
                           CommandAction::replaceSelection};
    const UserCommand sum{DezodiduvOdar::Uuid::generate(), "sum", "summarize", CommandAction::showOutput};
    auto settings = app.settings();
    settings->setBool("did_complete_onboarding", true);
    const std::string encoded = Vellicor::encodeUserCommands({eng, gram, sum});
    settings->setData("user_commands", Platform::UserDefaults::Data(encoded.begin(), encoded.end()));
    settings->setString("KeyboardShortcuts_" + eng.shortcutName(), "Ctrl+Alt+E");
    settings->setString("KeyboardShortcuts_" + gram.shortcutName(), "Ctrl+Alt+G");
    settings->setString("KeyboardShortcuts_" + sum.shortcutName(), "Ctrl+Alt+E");
    startAndWaitForTheTrayIcon();

    sendKeys("ctrl+alt+e");
    ASSERT_TRUE(app.waitForLogLine("Saved command shortcut triggered for 'eng'.")) << app.log();
    ASSERT_TRUE(app.waitForLogLine("Response received.", 15s)) << app.log();
    // The toggle's press reaches the application after whatever the first press caused.
    sendKeys("alt+space");
    EXPECT_TRUE(eventually([&] { return viewableWindows(app.pid()).empty(); })) << app.log();
    EXPECT_EQ(app.logCount("Saved command shortcut triggered"), 1u) << app.log();
    EXPECT_EQ(server.requests().size(), 1u);
    ASSERT_EQ(app.terminate(), 0) << app.standardError();

    app.settings()->setString("KeyboardShortcuts_toggleVellicor", "Ctrl+Alt+E");
    std::filesystem::remove(app.logPath()); // each launch starts its own log
    ASSERT_TRUE(app.start()) << app.standardError();
    ASSERT_TRUE(app.waitForLogLine("Global shortcut Ctrl+Alt+G for")) << app.log();
    sendKeys("ctrl+alt+e");
    EXPECT_TRUE(eventually([&] { return !viewableWindows(app.pid()).empty(); })) << app.log();
    EXPECT_TRUE(app.waitForLogLine("focused")) << app.log();
    sendKeys("ctrl+alt+e");
    EXPECT_TRUE(eventually([&] { return viewableWindows(app.pid()).empty(); })) << app.log();
    EXPECT_EQ(app.logCount("Saved command shortcut triggered"), 0u) << app.log();
    EXPECT_EQ(server.requests().size(), 1u);
    for (const UserCommand& command : {eng, sum}) {
        EXPECT_EQ(app.settings()->string("KeyboardShortcuts_" + command.shortcutName()), "Ctrl+Alt+E");
    }
    EXPECT_EQ(app.terminate(), 0) << app.standardError();
    EXPECT_EQ(app.log().find("[ERROR]"), std::string::npos) << app.log();
}

// A user who stores the key with the desktop's own tool while the agent already runs (the
// agent found no key at start-up): the next Return uses it, without a restart.
TEST_F(ApplicationDesktopTest, AKeyStoredWhileTheAgentRunsIsUsedByTheNextReturn) {
    keychain.remove(keyAccount);
    app.settings()->setBool("did_complete_onboarding", true);
    startAndWaitForTheTrayIcon();

    ASSERT_EQ(storeWithSecretTool(service, keyAccount, apiKey), "");

    sendKeys("alt+space");
    ASSERT_TRUE(app.waitForLogLine("focused")) << app.log();
    typeText("hello");
    sendKeys("Return");
    ASSERT_TRUE(server.waitForRequests(1, 15s)) << app.log();
    EXPECT_EQ(server.requests().front().header("Authorization"), "Bearer " + apiKey);
    // Quit once the panel took the Escape: the accessibility bridge keeps a copy of every key
    // event until the bus answers for it, and never frees the ones still waiting at exit.
    sendKeys("Escape");
    EXPECT_TRUE(eventually([&] { return viewableWindows(app.pid()).empty(); }));
    EXPECT_EQ(app.terminate(), 0) << app.standardError();
    EXPECT_EQ(app.log().find(apiKey), std::string::npos);
}

// What a user does after a secret of the running agent has changed in the keyring: Return with
// the open panel, waiting until the request (if any) has ended.
class ChangedSecretDesktopTest : public ApplicationDesktopTest {
protected:
    void startAndOpenThePanel() {
        Platform::AtspiAccessibility::prepareProcess(); // before this process's own application object
        guiApplication();
        accessibility = std::make_unique<Platform::AtspiAccessibility>(static_cast<std::int32_t>(getpid()));
        app.settings()->setBool("did_complete_onboarding", true);
        startAndWaitForTheTrayIcon();
        sendKeys("alt+space");
        ASSERT_TRUE(app.waitForLogLine("focused")) << app.log();
        typeText("hello");
    }

    // Return sends a request; its Authorization header once the answer is in.
    std::string returnSendsARequest() {
        const std::size_t before = server.requests().size();
        const std::size_t answered = app.logCount("Response received.");
        sendKeys("Return");
        if (!server.waitForRequests(before + 1, 15s)) {
            ADD_FAILURE() << "no request\n" << app.log();
            return {};
        }
        EXPECT_TRUE(eventually([&] { return app.logCount("Response received.") > answered; }, 15s))
            << app.log();
        return server.requests().back().header("Authorization").value_or("<none>");
    }

    // Return ends in the message that no provider is configured, and nothing is sent.
    void returnSaysNoProviderIsConfigured() {
        const std::size_t before = server.requests().size();
        sendKeys("Return");
        const auto pid = static_cast<std::int32_t>(app.pid());
        EXPECT_TRUE(eventually([&] { return showsText(*accessibility, pid, noProviderMessage); }, 15s))
            << app.log() << testing::PrintToString(accessibleTexts(*accessibility, pid));
        EXPECT_EQ(server.requests().size(), before);
    }

    void escapeAndQuit(const std::vector<std::string>& secrets) {
        sendKeys("Escape");
        EXPECT_TRUE(eventually([&] { return viewableWindows(app.pid()).empty(); }));
        EXPECT_EQ(app.terminate(), 0) << app.standardError();
        const std::string log = app.log();
        EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
        for (const auto& secret : secrets) {
            EXPECT_EQ(log.find(secret), std::string::npos);
        }
    }

    std::unique_ptr<Platform::AtspiAccessibility> accessibility;
};

// The key the agent already used is replaced with secret-tool: the next Return sends the new
// one. Then it is cleared: Return says no provider is configured and sends nothing.
TEST_F(ChangedSecretDesktopTest, AKeyReplacedOrClearedWhileTheAgentRunsIsWhatTheNextReturnUses) {
    ASSERT_NO_FATAL_FAILURE(startAndOpenThePanel());
    EXPECT_EQ(returnSendsARequest(), "Bearer " + apiKey);

    const std::string replaced = apiKey + "-replaced";
    ASSERT_EQ(storeWithSecretTool(service, keyAccount, replaced), "");
    EXPECT_EQ(returnSendsARequest(), "Bearer " + replaced);

    ASSERT_EQ(clearWithSecretTool(service, keyAccount), "");
    returnSaysNoProviderIsConfigured();
    EXPECT_EQ(app.settings()->string("ai_provider_current"), "openai");
    escapeAndQuit({apiKey});
}

// The same for the account session: replaced by another program, its new token is the one sent;
// cleared, Return says no provider is configured.
TEST_F(ChangedSecretDesktopTest, AnAccountSessionReplacedOrClearedWhileTheAgentRunsIsWhatTheNextReturnUses) {
    keychain.remove(keyAccount);
    const std::string firstToken = "at-desktop-" + DezodiduvOdar::Uuid::generate().lowercaseString();
    const std::string secondToken = firstToken + "-second";
    ASSERT_EQ(storeWithSecretTool(service, sessionAccount, freshSession(firstToken)), "");
    app.settings()->setString("ai_provider_current", "openai-pro-plus");
    ASSERT_NO_FATAL_FAILURE(startAndOpenThePanel());
    EXPECT_EQ(returnSendsARequest(), "Bearer " + firstToken);
    EXPECT_EQ(server.requests().back().target, "/openai-pro-plus");

    ASSERT_EQ(storeWithSecretTool(service, sessionAccount, freshSession(secondToken)), "");
    EXPECT_EQ(returnSendsARequest(), "Bearer " + secondToken);

    ASSERT_EQ(clearWithSecretTool(service, sessionAccount), "");
    returnSaysNoProviderIsConfigured();
    escapeAndQuit({firstToken, secondToken});
}

// An installation whose catalog is damaged stops at once with the reason, before anything
// else starts.
TEST(ApplicationPackagingDesktopTest, DamagedCatalogStopsTheLaunch) {
    InstalledApplication app("{\"providers\": [");
    QProcess process;
    process.setProgram(QString::fromStdString(app.executable().string()));
    process.setProcessEnvironment(app.environment());
    process.start();
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_FALSE(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0);
    EXPECT_NE(process.readAllStandardError().indexOf("Failed to configure shared model catalog: "), -1);
    EXPECT_NE(app.log().find("[ERROR] Failed to configure shared model catalog: "), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(app.autostartPath())) << "nothing else started";
}

} // namespace
