// The installed application opens its Settings window from the tray menu and from Ctrl+, in the
// panel, and the window's pages are readable over the accessibility bus.
#include "Platform/Accessibility/AtspiAccessibility.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Support/AccessibleTexts.h"
#include "Support/GuiApplication.h"
#include "Support/InstalledApplication.h"
#include "Support/LoopbackServer.h"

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
    runProgram("xdotool", {"mousemove", "--sync", QString::number(tray.right() - 8),
                           QString::number(tray.center().y()), "click", "1"});
    std::this_thread::sleep_for(500ms); // the menu opens under the pointer
    sendKeys("Down");
    sendKeys("Return");
    EXPECT_TRUE(eventually([&] { return viewableWindow(app.pid(), "Settings").has_value(); })) << app.log();

    EXPECT_EQ(app.terminate(), 0);
    EXPECT_EQ(app.log().find("[ERROR]"), std::string::npos) << app.log();
}

} // namespace
