// Secrets never leak: every secret one run of the installed agent handles (the API keys in the
// real Secret Service, the account sign-in's codes and tokens from a loopback issuer) carries
// one fresh marker, the agent is driven through what a user does with them, and the marker
// must then be absent from the log, the analytics payloads, every text the agent shows, every
// process's command line and environment, and every file under the homes (the session's
// keyring, where secrets belong, aside).
#include "DezodiduvOdar/SignIn/OpenAIProPlusAuthManager.h"
#include "DezodiduvOdar/SignIn/SignInTestSupport.h"
#include "DezodiduvOdar/Uuid.h"
#include "Platform/Accessibility/AtspiAccessibility.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Secrets/LibsecretSecretStore.h"
#include "Support/AccessibleTexts.h"
#include "Support/GuiApplication.h"
#include "Support/InstalledApplication.h"
#include "Support/LoopbackServer.h"
#include "Support/SecretScan.h"
#include "Support/TestEnvironment.h"

#include <QProcess>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* service = "com.vellicor.Vellicor";

// Replaces the signature of an unsigned token, so the token's own text carries the marker.
std::string signedWith(const std::string& token, const std::string& signature) {
    return token.substr(0, token.rfind('.') + 1) + signature;
}

std::string focusedName(Platform::Accessibility& accessibility, std::int32_t pid) {
    auto application = accessibility.applicationElement(pid);
    auto focused =
        application ? accessibility.copyAttribute(*application, Platform::AccessibleAttribute::focusedElement)
                    : std::nullopt;
    const auto* element = focused ? std::get_if<Platform::AccessibleElementRef>(&*focused) : nullptr;
    if (!element || !*element) {
        return {};
    }
    auto name = accessibility.copyAttribute(**element, Platform::AccessibleAttribute::name);
    const auto* text = name ? std::get_if<std::string>(&*name) : nullptr;
    return text ? *text : std::string();
}

// What a keyboard user does with a checkable button (a tab, a radio), whose accessible action
// only toggles it without the click the window listens for: Tab until it has the focus, then
// Space.
bool clickWithKeyboard(Platform::Accessibility& accessibility, std::int32_t pid, const std::string& name) {
    for (int presses = 0; presses < 40; ++presses) {
        if (eventually([&] { return focusedName(accessibility, pid) == name; }, 300ms)) {
            sendKeys("space");
            return true;
        }
        sendKeys("Tab");
    }
    return false;
}

std::string wholeRequest(const RecordedRequest& request) {
    std::string text = request.method + " " + request.target + "\n";
    for (const auto& [name, value] : request.headers) {
        text += name + ": " + value + "\n";
    }
    return text + "\n" + request.body;
}

class CanarySecretDesktopTest : public ::testing::Test {
protected:
    CanarySecretDesktopTest() : app(InstalledApplication::loopbackCatalog(provider.url(""))) {
        provider.setResponder([](const RecordedRequest& request) {
            return LoopbackResponse::eventStream(
                providerFixture(request.target == "/openai-pro-plus"
                                    ? "openai-responses-stream-text.txt"
                                    : "openai-chat-stream-include-usage.txt"),
                512, 2ms);
        });
        IssuerCodes codes;
        codes.authorizationCode = "code-" + marker;
        // Short-lived: every use of the session renews it with the refresh token first.
        codes.tokenAnswer = tokenAnswer(accessToken, "rt-" + marker, 20,
                                        signedWith(makeJWT({{"email", "canary@example.com"}}), marker));
        codes.userCode = "CANARY-1455"; // shown to the user, so not a secret
        codes.deviceAuthID = "device-" + marker;
        codes.deviceAuthorizationCode = "device-code-" + marker;
        codes.deviceCodeVerifier = "verifier-" + marker;
        issuer.setResponder([codes](const RecordedRequest& request) { return issuerAnswer(request, codes); });
        analytics.setResponder([](const RecordedRequest&) { return LoopbackResponse::json(200, "{}"); });

        auto settings = app.settings();
        settings->setBool("did_complete_onboarding", true);
        settings->setString("ai_provider_current", "openai");
        settings->setString("openai_pro_plus_issuer", issuer.url(""));
        settings->setString("analytics_app_id", "canary-test-app");
        settings->setString("analytics_endpoint", analytics.url("/signals"));

        // A stand-in browser: the address it is asked to open is noted for the test to follow.
        fs::create_directories(browserDirectory.path() / "bin");
        const fs::path opener = browserDirectory.write(
            "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >>\"" + openedPath().string() + "\"\n");
        ::chmod(opener.c_str(), 0755);
        app.setEnvironment("PATH", QString::fromStdString((browserDirectory.path() / "bin").string()) + ":" +
                                       qEnvironmentVariable("PATH"));
    }

    ~CanarySecretDesktopTest() override {
        auto& secrets = Platform::LibsecretSecretStore::shared();
        for (const char* account : {"openai_api_key", "anthropic_api_key", "xai_api_key"}) {
            secrets.remove(service, account);
        }
        secrets.remove(service, DezodiduvOdar::openAIProPlusSessionAccount);
    }

    fs::path openedPath() const { return browserDirectory.path() / "opened"; }

    // Alt+Space, until the panel takes the keyboard.
    void openPanel() {
        const std::size_t before = app.logCount("] focused");
        sendKeys("alt+space");
        ASSERT_TRUE(eventually([&] { return app.logCount("] focused") > before; }, 15s)) << app.log();
    }

    void expectNoneIn(const std::vector<SecretFinding>& findings, const std::string& what) const {
        EXPECT_TRUE(findings.empty()) << "the secret leaked into " << what << ":\n" << describe(findings);
    }

    void expectNotShown(Platform::Accessibility& accessibility, const std::string& what) {
        std::vector<SecretFinding> findings;
        for (const std::string& text : accessibleTexts(accessibility, static_cast<std::int32_t>(app.pid()))) {
            auto found = scan.inText(text, what);
            findings.insert(findings.end(), found.begin(), found.end());
        }
        expectNoneIn(findings, what);
    }

    const std::string marker = "canary" + DezodiduvOdar::Uuid::generate().lowercaseString();
    const SecretScan scan{marker};
    const std::string apiKey = "sk-" + marker;
    const std::string accessToken = signedWith(
        makeJWT({{"https://api.openai.com/auth", {{"chatgpt_account_id", "acct-canary"}}}}), marker);
    LoopbackServer provider;
    LoopbackServer issuer;
    LoopbackServer analytics;
    TemporaryDirectory browserDirectory;
    InstalledApplication app;
};

// The scanner itself: a marker in a binary file and in a process's environment is found,
// with where it was; an excluded folder is left out.
TEST_F(CanarySecretDesktopTest, TheScanFindsAPlantedMarker) {
    TemporaryDirectory planted;
    planted.write("data.bin",
                  std::string("\0\x01\xff", 3) + "before " + marker + " after" + std::string(1, '\0'));
    planted.write("secrets/keyring", marker);
    auto found = scan.inFiles(planted.path(), {planted.path() / "secrets"});
    ASSERT_EQ(found.size(), 1u) << describe(found);
    EXPECT_EQ(found[0].where, (planted.path() / "data.bin").string() + ":1");
    EXPECT_EQ(found[0].excerpt, "...before <canary> after.");
    EXPECT_EQ(scan.inFiles(planted.path()).size(), 2u);

    QProcess sleeper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PLANTED_SECRET", QString::fromStdString(marker));
    sleeper.setProcessEnvironment(environment);
    sleeper.start("sleep", {"60"});
    ASSERT_TRUE(sleeper.waitForStarted());
    const std::string where = "pid " + std::to_string(sleeper.processId()) + " (sleep) environ";
    found = scan.inProcesses();
    sleeper.kill();
    sleeper.waitForFinished();
    ASSERT_EQ(found.size(), 1u) << describe(found);
    EXPECT_EQ(found[0].where, where + ":1");
    EXPECT_EQ(found[0].excerpt.find(marker), std::string::npos);
}

// What a user does with the secrets: the key answers a Return in the panel and a saved
// command's shortcut, Settings shows the keys, the account sign-in goes through the browser and
// then by the device code, SIGTERM quits; the next launch renews the stored session, answers a
// Return with its token and quits. The marker shows up nowhere but at the provider and issuer.
TEST_F(CanarySecretDesktopTest, NoSecretLeavesTheSecretStore) {
    Platform::AtspiAccessibility::prepareProcess(); // before this process's own application object
    guiApplication();
    Platform::AtspiAccessibility accessibility(static_cast<std::int32_t>(getpid()));
    ASSERT_EQ(storeWithSecretTool(service, "openai_api_key", apiKey), "");
    ASSERT_EQ(storeWithSecretTool(service, "anthropic_api_key", "sk-ant-" + marker), "");

    const int emptyTrayWidth = trayPanel().width();
    ASSERT_TRUE(app.start()) << app.standardError();
    auto pid = static_cast<std::int32_t>(app.pid());
    ASSERT_TRUE(eventually([&] { return trayPanel().width() >= emptyTrayWidth + 16; }, 15s))
        << "no tray icon";
    ASSERT_TRUE(app.waitForLogLine("Global shortcut Ctrl+Alt+G for", 15s)) << app.log();

    // Return in the panel, answered with the key.
    ASSERT_NO_FATAL_FAILURE(openPanel());
    typeText("hello");
    sendKeys("Return");
    ASSERT_TRUE(provider.waitForRequests(1, 15s)) << app.log();
    EXPECT_EQ(provider.requests().front().header("Authorization"), "Bearer " + apiKey)
        << "the key did not travel: nothing below would mean anything";
    ASSERT_TRUE(app.waitForLogLine("Response received.", 15s)) << app.log();
    EXPECT_TRUE(
        eventually([&] { return showsText(accessibility, pid, "The best pizza toppings can vary"); }, 15s))
        << "the panel's texts are not readable";
    expectNotShown(accessibility, "the panel's texts after an answer");
    sendKeys("Escape");
    ASSERT_TRUE(eventually([&] { return viewableWindows(app.pid()).empty(); }));

    // A saved command's shortcut.
    sendKeys("ctrl+alt+e");
    ASSERT_TRUE(provider.waitForRequests(2, 15s)) << app.log();
    EXPECT_EQ(provider.requests()[1].header("Authorization"), "Bearer " + apiKey);
    EXPECT_TRUE(eventually([&] { return app.logCount("Response received.") >= 2; }, 15s)) << app.log();
    expectNotShown(accessibility, "the panel's texts after a saved command");
    sendKeys("Escape");
    ASSERT_TRUE(eventually([&] { return viewableWindows(app.pid()).empty(); }));
    expectNoneIn(scan.inProcesses(), "a process while the agent runs");

    // Settings, on the keys' page: the key field holds the key, masked.
    ASSERT_NO_FATAL_FAILURE(openPanel());
    sendKeys("ctrl+comma");
    std::optional<DesktopWindow> settingsWindow;
    ASSERT_TRUE(
        eventually([&] { return (settingsWindow = viewableWindow(app.pid(), "Settings")).has_value(); }, 15s))
        << app.log();
    runProgram("xdotool", {"windowactivate", "--sync", QString::number(settingsWindow->id)});
    ASSERT_TRUE(clickWithKeyboard(accessibility, pid, "AI Providers"));
    // The field's text as the bus gives it (Qt hands out a password field's text masked or
    // not at all); every text of the window is looked through below.
    std::vector<std::string> keyFieldTexts;
    ASSERT_TRUE(eventually(
        [&] {
            keyFieldTexts.clear();
            for (const auto& field : accessibleElementsNamed(accessibility, pid, "API Key")) {
                auto value = accessibility.copyAttribute(*field, Platform::AccessibleAttribute::value);
                const auto* text = value ? std::get_if<std::string>(&*value) : nullptr;
                keyFieldTexts.push_back(text ? *text : std::string());
            }
            return !keyFieldTexts.empty();
        },
        15s))
        << "no key field on the AI Providers page";
    for (const std::string& text : keyFieldTexts) {
        expectNoneIn(scan.inText(text, "the API Key field"), "the API Key field");
    }
    expectNotShown(accessibility, "the Settings window's texts");

    // A key typed into Settings (saved as typed, and with Return) goes to the store alone.
    const std::string typedKey = "xai-" + marker;
    ASSERT_TRUE(eventually([&] { return pressAccessible(accessibility, pid, "xAI"); }, 15s));
    ASSERT_TRUE(eventually([&] { return pressAccessible(accessibility, pid, "API Key"); }, 15s)); // its focus
    typeText(QString::fromStdString(typedKey));
    sendKeys("Return");
    EXPECT_TRUE(eventually(
        [&] {
            auto stored = Platform::LibsecretSecretStore::shared().read(service, "xai_api_key");
            return stored.data && std::string(stored.data->begin(), stored.data->end()) == typedKey;
        },
        15s))
        << "the typed key did not reach the store";
    expectNotShown(accessibility, "the Settings window's texts after a key was typed");

    // The account sign-in, through the browser (or the device code when another program holds
    // the callback port already).
    ASSERT_TRUE(eventually([&] { return pressAccessible(accessibility, pid, "OpenAI Pro/Plus"); }, 15s));
    ASSERT_TRUE(eventually([&] { return pressAccessible(accessibility, pid, "Connect in Browser"); }, 15s));
    std::string openedURL;
    ASSERT_TRUE(eventually(
        [&] {
            openedURL = fs::exists(openedPath()) ? readFile(openedPath()) : std::string();
            return !openedURL.empty() || app.log().find("Falling back to OpenAI device") != std::string::npos;
        },
        20s))
        << app.log();
    if (!openedURL.empty()) { // the agent's own start page, which sends the browser to the issuer
        followRedirects(openedURL.substr(0, openedURL.find('\n')));
    }
    ASSERT_TRUE(app.waitForLogLine("Stored OpenAI Pro/Plus OAuth session.", 30s)) << app.log();
    EXPECT_TRUE(
        eventually([&] { return showsText(accessibility, pid, "Connected as canary@example.com"); }, 15s));
    expectNotShown(accessibility, "the Settings window's texts after the sign-in");

    // Again, with the callback port held by another program: the device code's road.
    {
        const HeldPort holder(DezodiduvOdar::OpenAIProPlusAuthManager::callbackPort); // or held already
        const std::size_t stored = app.logCount("Stored OpenAI Pro/Plus OAuth session.");
        ASSERT_TRUE(eventually([&] { return pressAccessible(accessibility, pid, "Reconnect"); }, 15s));
        ASSERT_TRUE(
            eventually([&] { return app.logCount("Stored OpenAI Pro/Plus OAuth session.") > stored; }, 30s))
            << app.log();
    }
    EXPECT_NE(app.log().find("Falling back to OpenAI device authorization."), std::string::npos) << app.log();
    expectNotShown(accessibility, "the Settings window's texts after the device sign-in");
    expectNoneIn(scan.inProcesses(), "a process after the sign-in");
    EXPECT_EQ(app.terminate(), 0) << app.standardError();
    std::string standardError = app.standardError();

    // The next launch, with the account provider made the default (the radio beside it only
    // answers a click, which the bus cannot give): the session comes back from the store.
    app.settings()->setString("ai_provider_current", "openai-pro-plus");
    const std::string firstLog = app.log();
    fs::remove(app.logPath()); // so that the waits below read the next launch's
    ASSERT_TRUE(eventually([&] { return trayPanel().width() < emptyTrayWidth + 16; }, 15s));
    ASSERT_TRUE(app.start()) << app.standardError();
    pid = static_cast<std::int32_t>(app.pid());
    ASSERT_TRUE(eventually([&] { return trayPanel().width() >= emptyTrayWidth + 16; }, 15s))
        << "no tray icon";
    ASSERT_TRUE(app.waitForLogLine("Global shortcut Ctrl+Alt+G for", 15s)) << app.log();

    // A Return answered by the account provider with the session's token.
    ASSERT_NO_FATAL_FAILURE(openPanel());
    typeText("hello");
    sendKeys("Return");
    ASSERT_TRUE(provider.waitForRequests(3, 15s)) << app.log();
    const RecordedRequest accountRequest = provider.requests()[2];
    EXPECT_EQ(accountRequest.target, "/openai-pro-plus");
    EXPECT_EQ(accountRequest.header("Authorization"), "Bearer " + accessToken);
    const auto issued = issuer.requests();
    EXPECT_TRUE(std::any_of(issued.begin(), issued.end(), [&](const RecordedRequest& request) {
        return formFields(request.body)["refresh_token"] == "rt-" + marker;
    })) << "the session was not renewed";
    EXPECT_TRUE(app.waitForLogLine("Response received.", 15s)) << app.log();
    EXPECT_TRUE(eventually([&] { return showsText(accessibility, pid, "Hello! How can I"); }, 15s))
        << "the account's answer is not shown";
    expectNotShown(accessibility, "the panel's texts after the account's answer");
    sendKeys("Escape");
    expectNoneIn(scan.inProcesses(), "a process while the signed-in agent runs");
    for (const RecordedRequest& request : provider.requests()) {
        expectNoneIn(scan.inText(request.target + "\n" + request.body, "provider request " + request.target),
                     "a provider request's address or body");
    }

    EXPECT_EQ(app.terminate(), 0) << app.standardError();
    standardError += app.standardError();
    expectNoneIn(scan.inProcesses(), "a process after the agent quit");
    expectNoneIn(scan.inText(firstLog, "first launch's " + app.logPath().string()), "the log");
    expectNoneIn(scan.inText(app.log(), app.logPath().string()), "the log");
    expectNoneIn(scan.inText(standardError, "standard error"), "the agent's standard error");
    ASSERT_FALSE(analytics.requests().empty()) << "no analytics payload to look at";
    for (const RecordedRequest& payload : analytics.requests()) {
        expectNoneIn(scan.inText(wholeRequest(payload), "analytics payload"), "an analytics payload");
    }
    expectNoneIn(scan.inFiles(app.home()), "a file of the agent's home");
    // The session's gnome-keyring keeps its keyrings under the session's own data folder: the
    // one place the secrets belong.
    const char* sessionHome = std::getenv("HOME");
    const char* sessionData = std::getenv("XDG_DATA_HOME");
    ASSERT_TRUE(sessionHome && sessionData);
    expectNoneIn(scan.inFiles(sessionHome, {fs::path(sessionData) / "keyrings"}),
                 "a file of the session's home");
}

} // namespace
