// The installed application opens its Settings window from the tray menu and from Ctrl+, in the
// panel, and the window's pages are readable and its tabs usable over the accessibility bus.
#include "Platform/Accessibility/AtspiAccessibility.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Support/AccessibleTexts.h"
#include "Support/GuiApplication.h"
#include "Support/InstalledApplication.h"
#include "Support/LoopbackServer.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(SettingsOpeningDesktopTest, SettingsOpensFromTheTrayMenuAndFromCtrlCommaInThePanel) {
    Platform::AtspiAccessibility::prepareProcess();
    guiApplication();
    Platform::AtspiAccessibility accessibility(static_cast<std::int32_t>(getpid()));
    LoopbackServer server;
    InstalledApplication app(InstalledApplication::loopbackCatalog(server.url("")));
    app.settings()->setBool("did_complete_onboarding", true);
    const int emptyTrayWidth = trayPanel().width();
    ASSERT_TRUE(app.start()) << app.standardError();
    ASSERT_TRUE(eventually([&] { return trayPanel().width() >= emptyTrayWidth + 16; })) << "no tray icon";
    ASSERT_TRUE(app.waitForLogLine("Global shortcut Alt+Space for \"toggleVellicor\" is active."))
        << app.log();

    // Ctrl+, in the panel.
    sendKeys("alt+space");
    ASSERT_TRUE(app.waitForLogLine("focused")) << app.log();
    sendKeys("ctrl+comma");
    std::optional<DesktopWindow> settings;
    ASSERT_TRUE(eventually([&] { return (settings = viewableWindow(app.pid(), "Settings")).has_value(); }))
        << app.log();
    const auto pid = static_cast<std::int32_t>(app.pid());
    EXPECT_TRUE(eventually([&] {
        return showsText(accessibility, pid, "Add your first command") ||
               showsText(accessibility, pid, "translate to English");
    })) << "the Commands tab is not readable over the bus";
    runProgram("xdotool", {"windowactivate", "--sync", QString::number(settings->id)});
    sendKeys("alt+F4");
    ASSERT_TRUE(eventually([&] { return !viewableWindow(app.pid(), "Settings"); }));

    // The tray menu's first item.
    const QRect tray = trayPanel();
    // No --sync: it waits for a motion that never comes when the pointer is already there.
    runProgram("xdotool", {"mousemove", QString::number(tray.right() - 8), QString::number(tray.center().y()),
                           "click", "1"});
    std::this_thread::sleep_for(500ms); // the menu opens under the pointer
    sendKeys("Down");
    sendKeys("Return");
    EXPECT_TRUE(eventually([&] { return viewableWindow(app.pid(), "Settings").has_value(); })) << app.log();

    EXPECT_EQ(app.terminate(), 0);
    EXPECT_EQ(app.log().find("[ERROR]"), std::string::npos) << app.log();
}

// The element's role name over the bus ("page tab"), or an empty text.
std::string roleOf(Platform::Accessibility& accessibility, const Platform::AccessibleElementRef& element) {
    auto value =
        element ? accessibility.copyAttribute(*element, Platform::AccessibleAttribute::role) : std::nullopt;
    const auto* role = value ? std::get_if<std::string>(&*value) : nullptr;
    return role ? *role : std::string();
}

Platform::AccessibleElementRef elementWithRole(Platform::Accessibility& accessibility, std::int32_t pid,
                                               const std::string& role, const std::string& name) {
    for (const auto& element : accessibleElementsNamed(accessibility, pid, name)) {
        if (roleOf(accessibility, element) == role) {
            return element;
        }
    }
    return nullptr;
}

// A screen reader walking the Settings window finds its tabs as page tabs of a page-tab list;
// their action switches the page, and the General tab's switch, toggled the same way, turns
// launch at login off.
TEST(SettingsOpeningDesktopTest, AScreenReaderSwitchesTabsAndTogglesLaunchAtLogin) {
    Platform::AtspiAccessibility::prepareProcess();
    guiApplication();
    Platform::AtspiAccessibility accessibility(static_cast<std::int32_t>(getpid()));
    LoopbackServer server;
    InstalledApplication app(InstalledApplication::loopbackCatalog(server.url("")));
    app.settings()->setBool("did_complete_onboarding", true);
    ASSERT_TRUE(app.start()) << app.standardError();
    ASSERT_TRUE(app.waitForLogLine("Global shortcut Alt+Space for \"toggleVellicor\" is active."))
        << app.log();
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(app.autostartPath()); }))
        << "launch at login is on from the start";
    sendKeys("alt+space");
    ASSERT_TRUE(app.waitForLogLine("focused")) << app.log();
    sendKeys("ctrl+comma");
    ASSERT_TRUE(eventually([&] { return viewableWindow(app.pid(), "Settings").has_value(); })) << app.log();
    const auto pid = static_cast<std::int32_t>(app.pid());

    Platform::AccessibleElementRef general;
    ASSERT_TRUE(eventually([&] {
        return (general = elementWithRole(accessibility, pid, "page tab", "General")) != nullptr;
    })) << "no page tab named General";
    auto parent = accessibility.copyAttribute(*general, Platform::AccessibleAttribute::parent);
    const auto* list = parent ? std::get_if<Platform::AccessibleElementRef>(&*parent) : nullptr;
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(roleOf(accessibility, *list), "page tab list");
    EXPECT_EQ(elementWithRole(accessibility, pid, "check box", "Launch Vellicor at login"), nullptr);

    ASSERT_EQ(accessibility.performAction(*general, Platform::AccessibleAction::press),
              Platform::AccessibilityError::success);
    Platform::AccessibleElementRef launch;
    ASSERT_TRUE(eventually([&] {
        return (launch = elementWithRole(accessibility, pid, "check box", "Launch Vellicor at login")) !=
               nullptr;
    })) << "the General page did not come";

    ASSERT_EQ(accessibility.performAction(*launch, Platform::AccessibleAction::press),
              Platform::AccessibilityError::success);
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(app.autostartPath()); }))
        << "the login item is still there";
    EXPECT_TRUE(eventually([&] { return app.settings()->boolean("launch_at_login_enabled") == false; }));

    EXPECT_EQ(app.terminate(), 0);
    EXPECT_EQ(app.log().find("[ERROR]"), std::string::npos) << app.log();
}

} // namespace
