// The setup window on the real desktop: the permission page over the session's real
// accessibility bus, and a first launch of the installed application in a fresh home walked
// through to a working answer by a user who presses the window's buttons (through the
// accessibility bus, as assistive technologies do).
#include "DezodiduvOdar/KeychainStore.h"
#include "DezodiduvOdar/Uuid.h"
#include "Platform/Accessibility/AccessibilityBusStatus.h"
#include "Platform/Accessibility/AtspiAccessibility.h"
#include "Platform/Analytics/RecordingAnalyticsClient.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Secrets/LibsecretSecretStore.h"
#include "Support/AccessibleTexts.h"
#include "Support/GuiApplication.h"
#include "Support/InstalledApplication.h"
#include "Support/LoopbackServer.h"
#include "Support/RecordingLogger.h"
#include "Support/TestSettings.h"
#include "Vellicor/Onboarding/AccessibilityPermissionMonitor.h"
#include "Vellicor/Onboarding/OnboardingPermissionsStep.h"
#include "Vellicor/Onboarding/OnboardingRootView.h"
#include "Vellicor/Onboarding/OnboardingWindowController.h"
#include "Vellicor/Onboarding/ProviderReadiness.h"

#include <QProcess>
#include <QPushButton>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <thread>
#include <unistd.h>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

// A readiness check still running reads the test's secret store: it ends before the store goes.
struct ReadinessSettled {
    explicit ReadinessSettled(Vellicor::OnboardingWindowController& controller) : controller(controller) {}
    ~ReadinessSettled() {
        EXPECT_TRUE(controller.rootView().providerReadiness().waitUntilIdle(std::chrono::seconds(10)));
    }
    Vellicor::OnboardingWindowController& controller;
};

constexpr const char* service = "com.vellicor.Vellicor";
constexpr const char* keyAccount = "openai_api_key";

bool isEnabled(Platform::Accessibility& accessibility, const Platform::AccessibleElementRef& element) {
    if (!element) {
        return false;
    }
    auto value = accessibility.copyAttribute(*element, Platform::AccessibleAttribute::enabled);
    const bool* enabled = value ? std::get_if<bool>(&*value) : nullptr;
    return enabled && *enabled;
}

// Presses the button once it is there and enabled.
bool press(Platform::Accessibility& accessibility, std::int32_t pid, const std::string& name) {
    Platform::AccessibleElementRef button;
    if (!eventually([&] {
            button = accessibleElement(accessibility, pid, "push button", name);
            return isEnabled(accessibility, button);
        })) {
        return false;
    }
    return accessibility.performAction(*button, Platform::AccessibleAction::press) ==
           Platform::AccessibilityError::success;
}

// The application's focused element as a screen reader announces it: "role: name"; empty when
// nothing has the focus.
std::string focused(Platform::Accessibility& accessibility, std::int32_t pid) {
    const auto application = accessibility.applicationElement(pid);
    if (!application) {
        return {};
    }
    const auto value =
        accessibility.copyAttribute(*application, Platform::AccessibleAttribute::focusedElement);
    const auto* element = value ? std::get_if<Platform::AccessibleElementRef>(&*value) : nullptr;
    if (!element || !*element) {
        return {};
    }
    const auto name = accessibility.copyAttribute(**element, Platform::AccessibleAttribute::name);
    const auto* text = name ? std::get_if<std::string>(&*name) : nullptr;
    return accessibleRoleName(accessibility, *element) + ": " + (text ? *text : std::string());
}

// Switched off for one test, on again afterwards (the session keeps it on).
struct AccessibilityBusSwitchedOff {
    AccessibilityBusSwitchedOff() { switchedOff = Platform::setAccessibilityBusEnabled(false); }
    ~AccessibilityBusSwitchedOff() { Platform::setAccessibilityBusEnabled(true); }
    bool switchedOff = false;
};

// With the desktop's accessibility bus off, the permission page shows it missing; "Grant
// Permission" switches the bus on and the page turns to granted, enabling "Next".
TEST(OnboardingPermissionDesktopTest, GrantPermissionEnablesTheAccessibilityBus) {
    guiApplication();
    useShippedCatalog();
    AccessibilityBusSwitchedOff busOff;
    ASSERT_TRUE(busOff.switchedOff);
    ASSERT_FALSE(Platform::isAccessibilityBusEnabled());
    TestSettings settings;
    auto client = std::make_shared<Platform::RecordingAnalyticsClient>();
    Vellicor::AppAnalytics analytics{client, settings.store(), "APP-ID"};
    Vellicor::OnboardingWindowController controller(analytics, settings.store()); // the real bus
    ReadinessSettled settled(controller);
    Vellicor::OnboardingRootView& root = controller.rootView();
    controller.show();
    root.goForward();
    auto* page =
        static_cast<Vellicor::OnboardingPermissionsStep*>(root.page(Vellicor::OnboardingStep::permissions));
    ASSERT_TRUE(processEventsUntil([&] { return root.permissionMonitor().hasChecked(); }));
    EXPECT_FALSE(root.permissionMonitor().isGranted());
    EXPECT_FALSE(root.forwardButton()->isEnabled());
    EXPECT_EQ(page->grantButton()->text(), "Grant Permission");

    page->grantButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return root.forwardButton()->isEnabled(); }, 10s));
    EXPECT_TRUE(Platform::isAccessibilityBusEnabled());
    EXPECT_EQ(page->grantButton()->text(), "Granted");
    EXPECT_EQ(page->statusText(), "Permission granted!");
    EXPECT_FALSE(root.permissionMonitor().isPolling());
    ASSERT_TRUE(analytics.waitUntilIdle(10s));
    std::vector<std::string> names;
    for (const auto& sent : client->sent()) {
        if (sent.name.starts_with("Accessibility.")) {
            names.push_back(sent.name);
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Accessibility.permissionRequested",
                                               "Accessibility.permissionGranted"}));
    controller.window().hide();
}

class OnboardingDesktopTest : public ::testing::Test {
protected:
    OnboardingDesktopTest() : app(InstalledApplication::loopbackCatalog(server.url(""))) {
        server.setResponder([](const RecordedRequest&) {
            return LoopbackResponse::eventStream(providerFixture("openai-chat-stream-include-usage.txt"), 512,
                                                 std::chrono::milliseconds(2));
        });
        keychain.remove(keyAccount);
    }
    ~OnboardingDesktopTest() override { keychain.remove(keyAccount); }

    void startAndWaitForTheShortcuts() {
        ASSERT_TRUE(app.start()) << app.standardError();
        ASSERT_TRUE(app.waitForLogLine("Global shortcut Ctrl+Alt+G for")) << app.log();
    }

    // Presses "Next" on the introduction and, once the permission shows granted, on the permission
    // page; onPermissionPage runs just before that second press.
    void walkToTheProviderStep(Platform::Accessibility& accessibility,
                               const std::function<void()>& onPermissionPage = {}) {
        const auto pid = static_cast<std::int32_t>(app.pid());
        ASSERT_TRUE(eventually([&] { return viewableWindow(app.pid(), "Vellicor Setup").has_value(); }))
            << "the setup window did not open";
        ASSERT_TRUE(eventually(
            [&] { return accessibleElement(accessibility, pid, "label", "Step 1 of 3") != nullptr; }));
        ASSERT_TRUE(press(accessibility, pid, "Next")) << app.log();
        ASSERT_TRUE(eventually([&] {
            return accessibleElement(accessibility, pid, "label", "Step 2 of 3") != nullptr;
        })) << app.log();
        ASSERT_TRUE(eventually([&] {
            return accessibleElement(accessibility, pid, "push button", "Granted") != nullptr;
        })) << "the permission is not shown granted";
        if (onPermissionPage) {
            onPermissionPage();
        }
        ASSERT_TRUE(press(accessibility, pid, "Next")) << app.log();
        ASSERT_TRUE(eventually([&] {
            return accessibleElement(accessibility, pid, "label", "Step 3 of 3") != nullptr;
        })) << app.log()
            << app.standardError();
    }

    void storeKeyWithSecretTool() { ASSERT_EQ(storeWithSecretTool(service, keyAccount, apiKey), ""); }

    LoopbackServer server;
    InstalledApplication app;
    RecordingLogger keychainLog;
    DezodiduvOdar::KeychainStore keychain{service, keychainLog, Platform::LibsecretSecretStore::shared()};
    const std::string apiKey = "sk-setup-" + DezodiduvOdar::Uuid::generate().lowercaseString();
};

// A screen reader on the setup's provider step finds the provider tabs as page tabs of one list,
// and their action shows the chosen provider's editor.
TEST_F(OnboardingDesktopTest, AScreenReaderSwitchesTheProviderTabs) {
    Platform::AtspiAccessibility::prepareProcess(); // before this process's own application object
    guiApplication();
    Platform::AtspiAccessibility accessibility(static_cast<std::int32_t>(getpid()));
    startAndWaitForTheShortcuts();
    ASSERT_NO_FATAL_FAILURE(walkToTheProviderStep(accessibility));
    const auto pid = static_cast<std::int32_t>(app.pid());

    for (const std::string name : {"Anthropic", "OpenAI Pro/Plus"}) {
        SCOPED_TRACE(name);
        Platform::AccessibleElementRef tab;
        ASSERT_TRUE(eventually(
            [&] { return (tab = accessibleElement(accessibility, pid, "page tab", name)) != nullptr; }));
        EXPECT_EQ(accessibleParentRoleName(accessibility, tab), "page tab list");
        EXPECT_EQ(accessibleElement(accessibility, pid, "label", name), nullptr)
            << "another provider's editor first";
        ASSERT_EQ(accessibility.performAction(*tab, Platform::AccessibleAction::press),
                  Platform::AccessibilityError::success);
        // The editor's title names the provider it edits.
        EXPECT_TRUE(eventually([&] {
            return accessibleElement(accessibility, pid, "label", name) != nullptr;
        })) << "the editor did not switch";
    }
    EXPECT_EQ(app.terminate(), 0) << app.standardError();
}

// A user with the keyboard alone, listening to a screen reader, walks a first launch's setup:
// the window is a window (a frame) named "Vellicor Setup"; Tab reaches each step's controls in
// the order they are seen (on the last step the chosen provider's tab, its card, then the
// footer), Return and the keypad's Enter press the focused button, the permission page's hint
// follows the permission, and the arrow keys choose the provider tab beside the chosen one.
TEST_F(OnboardingDesktopTest, AKeyboardAloneWalksTheSetupAsAScreenReaderTellsIt) {
    Platform::AtspiAccessibility::prepareProcess(); // before this process's own application object
    guiApplication();
    Platform::AtspiAccessibility accessibility(static_cast<std::int32_t>(getpid()));
    ASSERT_TRUE(Platform::isAccessibilityBusEnabled());
    ASSERT_NO_FATAL_FAILURE(storeKeyWithSecretTool());
    startAndWaitForTheShortcuts();
    const auto pid = static_cast<std::int32_t>(app.pid());
    std::optional<DesktopWindow> window;
    ASSERT_TRUE(
        eventually([&] { return (window = viewableWindow(app.pid(), "Vellicor Setup")).has_value(); }));
    EXPECT_TRUE(eventually([&] {
        return accessibleElement(accessibility, pid, "frame", "Vellicor Setup") != nullptr;
    })) << "the setup window is no window to a screen reader";
    runProgram("xdotool", {"windowactivate", "--sync", QString::number(window->id)});
    ASSERT_TRUE(eventually([&] { return hasTheKeyboard(app.pid()); }));

    const auto shows = [&](const std::string& role, const std::string& name) {
        return accessibleElement(accessibility, pid, role, name) != nullptr;
    };
    struct Row {
        const char* keys;                // pressed once; "Tab*2": at most twice, until the focus is as asked
        std::string focus;               // "role: name", or "*: name" for any role; empty: not asked
        std::function<bool()> afterward; // what else the screen reader then finds; empty: nothing
        const char* what;
    };
    const Row rows[] = {
        {"Tab", "push button: Next", [&] { return shows("label", "Step 1 of 3"); },
         "the introduction's one stop"},
        {"Return", "push button: Next", [&] { return shows("label", "Step 2 of 3"); }, "Return presses Next"},
        {"Tab", "push button: Back",
         [&] {
             return shows("label", "The desktop's accessibility support is on: Vellicor can read and replace "
                                   "selected text.") &&
                    !showsText(accessibility, pid, "Click 'Grant Permission'");
         },
         "the hint follows the granted permission"},
        {"Return", "push button: Next", [&] { return shows("label", "Step 1 of 3"); }, "Return presses Back"},
        {"Return", "push button: Next", [&] { return shows("label", "Step 2 of 3"); }, "and Next again"},
        {"KP_Enter", "page tab: OpenAI Pro/Plus", [&] { return shows("label", "Step 3 of 3"); },
         "Enter presses Next; the disabled Complete hands the focus on"},
        {"Right", "page tab: OpenAI", [&] { return shows("label", "OpenAI"); },
         "an arrow chooses the next tab"},
        {"Tab", "password text: API Key", {}, "the card follows its tab"},
        {"Tab", "*: Get OpenAI API Key", {}, "the card's link"},
        // The link's rich-text label may hold a second stop on its one link.
        {"Tab*2", "push button: Back", {}, "then the footer"},
        {"Tab", "push button: Complete", {}, "the stored key enabled Complete"},
        {"Tab", "page tab: OpenAI", {}, "one stop for the tabs: the chosen one"},
        {"shift+Tab", "push button: Complete", {}, "and back"},
        {"Return", "", [&] { return !viewableWindow(app.pid(), "Vellicor Setup").has_value(); },
         "Return presses Complete"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.keys) + ": " + row.what);
        const std::string keys(row.keys);
        const bool twice = keys.ends_with("*2");
        const QString key = QString::fromStdString(twice ? keys.substr(0, keys.size() - 2) : keys);
        sendKeys(key);
        if (!row.focus.empty()) {
            std::string now;
            const auto matches = [&](const std::string& announced) {
                return row.focus.starts_with("*: ") ? announced.ends_with(": " + row.focus.substr(3))
                                                    : announced == row.focus;
            };
            if (twice && !eventually([&] { return matches(now = focused(accessibility, pid)); }, 3s)) {
                sendKeys(key);
            }
            // A step that went wrong leaves the rest of the walk nowhere: it ends here.
            ASSERT_TRUE(eventually([&] { return matches(now = focused(accessibility, pid)); }))
                << "focus on \"" << now << "\"";
        }
        if (row.afterward) {
            ASSERT_TRUE(eventually(row.afterward));
        }
    }
    EXPECT_TRUE(eventually([&] { return app.settings()->boolean("did_complete_onboarding") == true; }));
    EXPECT_EQ(app.settings()->string("ai_provider_current"), "openai");
    EXPECT_EQ(app.terminate(), 0) << app.standardError();
}

// A first launch in a fresh home shows the setup window. The user reads the introduction, finds
// the permission granted (the session's bus is on), stores a key while the setup is open,
// chooses that provider's tab, completes the setup, and Alt+Space then answers from the provider. The next
// launch shows no setup window.
TEST_F(OnboardingDesktopTest, AFirstLaunchIsWalkedThroughTheSetupToAWorkingAnswer) {
    Platform::AtspiAccessibility::prepareProcess(); // before this process's own application object
    guiApplication();
    Platform::AtspiAccessibility accessibility(static_cast<std::int32_t>(getpid()));
    ASSERT_TRUE(Platform::isAccessibilityBusEnabled());
    startAndWaitForTheShortcuts();
    ASSERT_NO_FATAL_FAILURE(walkToTheProviderStep(accessibility, [this] { storeKeyWithSecretTool(); }));
    const auto pid = static_cast<std::int32_t>(app.pid());
    // "Complete" follows the chosen tab: the user chooses the provider whose key is stored.
    Platform::AccessibleElementRef openAI;
    ASSERT_TRUE(eventually(
        [&] { return (openAI = accessibleElement(accessibility, pid, "page tab", "OpenAI")) != nullptr; }));
    ASSERT_EQ(accessibility.performAction(*openAI, Platform::AccessibleAction::press),
              Platform::AccessibilityError::success);
    ASSERT_TRUE(press(accessibility, pid, "Complete")) << "Complete was not enabled: " << app.log();
    EXPECT_TRUE(eventually([&] { return !viewableWindow(app.pid(), "Vellicor Setup").has_value(); }));
    EXPECT_TRUE(eventually([&] { return app.settings()->boolean("did_complete_onboarding") == true; }));

    sendKeys("alt+space");
    ASSERT_TRUE(app.waitForLogLine("focused")) << app.log();
    typeText("hello");
    sendKeys("Return");
    ASSERT_TRUE(server.waitForRequests(1, 15s)) << app.log();
    EXPECT_EQ(server.requests().front().header("Authorization"), "Bearer " + apiKey);
    ASSERT_TRUE(app.waitForLogLine("Response received.", 15s)) << app.log();
    sendKeys("Escape");
    EXPECT_TRUE(eventually([&] { return viewableWindows(app.pid()).empty(); }));
    EXPECT_EQ(app.terminate(), 0) << app.standardError();
    EXPECT_EQ(app.log().find(apiKey), std::string::npos);

    // The next launch: the same start-up, and no setup window comes.
    startAndWaitForTheShortcuts();
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(viewableWindow(app.pid(), "Vellicor Setup").has_value());
    EXPECT_TRUE(viewableWindows(app.pid()).empty());
    EXPECT_EQ(app.terminate(), 0) << app.standardError();
    const std::string log = app.log();
    EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
    EXPECT_EQ(log.find(apiKey), std::string::npos);
}

// A user made Anthropic the default in Settings (its key in the Secret Service) but never
// completed the setup. The next launch shows the setup window, which reads the stored keys and
// session in the background; that reading chooses no provider: the configuration still says
// Anthropic when the provider step is reached, and after quitting.
TEST_F(OnboardingDesktopTest, TheSetupWindowsBackgroundReadsKeepTheChosenProvider) {
    Platform::AtspiAccessibility::prepareProcess(); // before this process's own application object
    guiApplication();
    Platform::AtspiAccessibility accessibility(static_cast<std::int32_t>(getpid()));
    ASSERT_TRUE(Platform::isAccessibilityBusEnabled());
    struct KeyRemoved {
        ~KeyRemoved() { keychain.remove(account); }
        DezodiduvOdar::KeychainStore& keychain;
        const char* account;
    } removed{keychain, "anthropic_api_key"};
    ASSERT_EQ(storeWithSecretTool(service, "anthropic_api_key", "sk-ant-" + apiKey), "");
    app.settings()->setString("ai_provider_current", "anthropic");

    startAndWaitForTheShortcuts();
    ASSERT_NO_FATAL_FAILURE(walkToTheProviderStep(accessibility));
    const auto pid = static_cast<std::int32_t>(app.pid());
    ASSERT_TRUE(eventually([&] {
        return isEnabled(accessibility, accessibleElement(accessibility, pid, "push button", "Complete"));
    })) << "the stored key was not found: "
        << app.log();

    // The reads began with the window, long before; whatever they do has been done. Watch a while
    // longer all the same: the choice must not move.
    EXPECT_FALSE(eventually([&] { return app.settings()->string("ai_provider_current") != "anthropic"; }, 2s))
        << "now " << app.settings()->string("ai_provider_current").value_or("<none>");
    EXPECT_EQ(app.terminate(), 0) << app.standardError();
    EXPECT_EQ(app.settings()->string("ai_provider_current"), "anthropic");
    EXPECT_NE(app.settings()->boolean("did_complete_onboarding"), true);
}

} // namespace
