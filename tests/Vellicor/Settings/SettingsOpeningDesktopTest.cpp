// The installed application opens its Settings window from the tray menu and from Ctrl+, in the
// panel, and the window's pages are readable and its tabs usable over the accessibility bus.
#include "Platform/Accessibility/AtspiAccessibility.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Support/AccessibleTexts.h"
#include "Support/GuiApplication.h"
#include "Support/InstalledApplication.h"
#include "Support/LoopbackServer.h"

#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QStyleHints>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

// The application under test starts on a desktop shared with other tests: it is given time.
constexpr auto patience = 15s;

// The client windows the window manager stacks, from the bottom up.
QList<std::uint32_t> stackingOrder() {
    QList<std::uint32_t> order;
    const QString property = runProgram("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"});
    for (const QString& word : property.section('#', 1).split(',', Qt::SkipEmptyParts)) {
        order.push_back(word.trimmed().toUInt(nullptr, 16));
    }
    return order;
}

// Whether a menu of the process is open: a viewable top-level window of it that the window
// manager does not manage (the tray icon is no top-level window: the tray holds it).
bool menuOpen(std::int64_t pid) {
    const QStringList ids = runProgram("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)})
                                .split('\n', Qt::SkipEmptyParts);
    return std::any_of(ids.begin(), ids.end(), [](const QString& id) {
        return runProgram("xwininfo", {"-id", id.trimmed()}).contains("Override Redirect State: yes") &&
               runProgram("xwininfo", {"-children", "-id", id.trimmed()})
                   .contains(QRegularExpression("Parent window id: \\S+ \\(the root window\\)"));
    });
}

// Starts the application, set up already, and waits until its icon is in the tray.
void startWithTrayIcon(InstalledApplication& app) {
    app.settings()->setBool("did_complete_onboarding", true);
    const int emptyTrayWidth = trayPanel().width();
    ASSERT_TRUE(app.start()) << app.standardError();
    ASSERT_TRUE(eventually([&] { return trayPanel().width() >= emptyTrayWidth + 16; }, patience))
        << "no tray icon";
}

TEST(SettingsOpeningDesktopTest, SettingsOpensFromTheTrayMenuAndFromCtrlCommaInThePanel) {
    Platform::AtspiAccessibility::prepareProcess();
    guiApplication();
    Platform::AtspiAccessibility accessibility(static_cast<std::int32_t>(getpid()));
    LoopbackServer server;
    InstalledApplication app(InstalledApplication::loopbackCatalog(server.url("")));
    ASSERT_NO_FATAL_FAILURE(startWithTrayIcon(app));
    ASSERT_TRUE(app.waitForLogLine("Global shortcut Alt+Space for \"toggleVellicor\" is active."))
        << app.log();

    // Ctrl+, in the panel.
    sendKeys("alt+space");
    ASSERT_TRUE(app.waitForLogLine("focused")) << app.log();
    sendKeys("ctrl+comma");
    std::optional<DesktopWindow> settings;
    ASSERT_TRUE(
        eventually([&] { return (settings = viewableWindow(app.pid(), "Settings")).has_value(); }, patience))
        << app.log();
    // In front of the panel, which stays on top of other windows.
    EXPECT_TRUE(eventually(
        [&] {
            const auto order = stackingOrder();
            const auto windows = viewableWindows(app.pid());
            const auto panel = std::find_if(windows.begin(), windows.end(), [&](const DesktopWindow& window) {
                return window.id != settings->id;
            });
            return panel != windows.end() && order.indexOf(settings->id) > order.indexOf(panel->id) &&
                   order.indexOf(panel->id) >= 0;
        },
        patience))
        << "Settings opened under the panel";
    const auto pid = static_cast<std::int32_t>(app.pid());
    EXPECT_TRUE(eventually(
        [&] {
            return showsText(accessibility, pid, "Add your first command") ||
                   showsText(accessibility, pid, "translate to English");
        },
        patience))
        << "the Commands tab is not readable over the bus";

    // Once the user goes to another program, Settings stacks as any other window does.
    QProcess other;
    other.start("xterm", {"-title", "Another program"});
    std::optional<DesktopWindow> otherWindow;
    ASSERT_TRUE(eventually(
        [&] { return (otherWindow = viewableWindow(other.processId(), "Another program")).has_value(); },
        patience));
    runProgram("xdotool", {"windowactivate", "--sync", QString::number(otherWindow->id)});
    EXPECT_TRUE(eventually(
        [&] {
            const auto order = stackingOrder();
            return order.indexOf(otherWindow->id) > order.indexOf(settings->id) &&
                   !runProgram("xprop", {"-id", QString::number(settings->id), "_NET_WM_STATE"})
                        .contains("_NET_WM_STATE_ABOVE");
        },
        patience))
        << "Settings stays above other programs";
    other.kill();
    other.waitForFinished();

    runProgram("xdotool", {"windowactivate", "--sync", QString::number(settings->id)});
    sendKeys("alt+F4");
    ASSERT_TRUE(eventually([&] { return !viewableWindow(app.pid(), "Settings"); }, patience));

    // The tray menu's first item.
    const QRect tray = trayPanel();
    // No --sync: it waits for a motion that never comes when the pointer is already there.
    runProgram("xdotool", {"mousemove", QString::number(tray.right() - 8), QString::number(tray.center().y()),
                           "click", "1"});
    std::this_thread::sleep_for(500ms); // the menu opens under the pointer
    sendKeys("Down");
    sendKeys("Return");
    EXPECT_TRUE(eventually([&] { return viewableWindow(app.pid(), "Settings").has_value(); }, patience))
        << app.log();

    EXPECT_EQ(app.terminate(), 0);
    EXPECT_EQ(app.log().find("[ERROR]"), std::string::npos) << app.log();
}

// The tray menu's keys work while it is open: Ctrl+, opens Settings and Ctrl+Q quits; a double
// click on the icon leaves the menu open. Settings closes with Escape and with Ctrl+W, as the windows of this
// desktop do.
TEST(SettingsOpeningDesktopTest, TheTrayMenusKeysWorkWhileItIsOpenAndSettingsClosesWithEscapeOrCtrlW) {
    guiApplication();
    LoopbackServer server;
    InstalledApplication app(InstalledApplication::loopbackCatalog(server.url("")));
    ASSERT_NO_FATAL_FAILURE(startWithTrayIcon(app));
    // Ended, or ended and not yet reaped by the test's QProcess.
    const auto exited = [pid = app.pid()] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        return !std::getline(stat, line) || line.substr(line.rfind(')') + 2, 1) == "Z";
    };
    // A double click is two presses: the menu opens on the first. A click on the icon within
    // the double-click interval of the one before would be taken as the second half of a
    // double click (no menu), so rounds that open the menu anew keep apart by that much.
    auto lastClick = std::chrono::steady_clock::now() - 1h;
    auto openMenu = [&](int clicks = 1) {
        const auto apart =
            std::chrono::milliseconds(QGuiApplication::styleHints()->mouseDoubleClickInterval()) + 100ms;
        std::this_thread::sleep_until(lastClick + apart);
        const QRect tray = trayPanel();
        runProgram("xdotool",
                   {"mousemove", QString::number(tray.right() - 8), QString::number(tray.center().y()),
                    "click", "--repeat", QString::number(clicks), "--delay", "60", "1"});
        lastClick = std::chrono::steady_clock::now();
        return eventually([&] { return menuOpen(app.pid()); }, patience);
    };
    // Settings from the menu's key, then in front with the keyboard.
    auto openSettings = [&]() -> std::optional<DesktopWindow> {
        if (!openMenu()) {
            return std::nullopt;
        }
        sendKeys("ctrl+comma");
        std::optional<DesktopWindow> settings;
        eventually([&] { return (settings = viewableWindow(app.pid(), "Settings")).has_value(); }, patience);
        if (settings) {
            runProgram("xdotool", {"windowactivate", "--sync", QString::number(settings->id)});
        }
        return settings;
    };

    for (const char* closing : {"Escape", "ctrl+w"}) {
        SCOPED_TRACE(closing);
        ASSERT_TRUE(openSettings()) << app.log();
        EXPECT_FALSE(menuOpen(app.pid()));
        sendKeys(closing);
        EXPECT_TRUE(eventually([&] { return !viewableWindow(app.pid(), "Settings"); }, patience));
    }

    // The menu stays open through a double click on the icon and opens nothing.
    ASSERT_TRUE(openMenu(2)) << app.log();
    EXPECT_FALSE(viewableWindow(app.pid(), "Settings"));
    sendKeys("ctrl+q");
    EXPECT_TRUE(eventually(exited, patience)) << "Ctrl+Q in the menu did not quit";
    EXPECT_TRUE(app.waitForLogLine("Vellicor quit.")) << app.log();
    EXPECT_EQ(app.log().find("[ERROR]"), std::string::npos) << app.log();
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
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(app.autostartPath()); }, patience))
        << "launch at login is on from the start";
    sendKeys("alt+space");
    ASSERT_TRUE(app.waitForLogLine("focused")) << app.log();
    sendKeys("ctrl+comma");
    ASSERT_TRUE(eventually([&] { return viewableWindow(app.pid(), "Settings").has_value(); }, patience))
        << app.log();
    const auto pid = static_cast<std::int32_t>(app.pid());

    Platform::AccessibleElementRef general;
    ASSERT_TRUE(eventually(
        [&] { return (general = accessibleElement(accessibility, pid, "page tab", "General")) != nullptr; },
        patience))
        << "no page tab named General";
    EXPECT_EQ(accessibleParentRoleName(accessibility, general), "page tab list");
    EXPECT_EQ(accessibleElement(accessibility, pid, "check box", "Launch Vellicor at login"), nullptr);

    ASSERT_EQ(accessibility.performAction(*general, Platform::AccessibleAction::press),
              Platform::AccessibilityError::success);
    Platform::AccessibleElementRef launch;
    ASSERT_TRUE(eventually(
        [&] {
            return (launch = accessibleElement(accessibility, pid, "check box",
                                               "Launch Vellicor at login")) != nullptr;
        },
        patience))
        << "the General page did not come";

    ASSERT_EQ(accessibility.performAction(*launch, Platform::AccessibleAction::press),
              Platform::AccessibilityError::success);
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(app.autostartPath()); }, patience))
        << "the login item is still there";
    EXPECT_TRUE(
        eventually([&] { return app.settings()->boolean("launch_at_login_enabled") == false; }, patience));

    // The AI Providers tab: each provider's default radio is a radio button on the bus, whose
    // action on a provider without a key answers as a click does and changes nothing.
    Platform::AccessibleElementRef providers =
        accessibleElement(accessibility, pid, "page tab", "AI Providers");
    ASSERT_NE(providers, nullptr);
    ASSERT_EQ(accessibility.performAction(*providers, Platform::AccessibleAction::press),
              Platform::AccessibilityError::success);
    Platform::AccessibleElementRef radio;
    ASSERT_TRUE(eventually(
        [&] {
            return (radio = accessibleElement(accessibility, pid, "radio button",
                                              "Anthropic as default provider")) != nullptr;
        },
        patience))
        << "no radio button for Anthropic";
    EXPECT_NE(accessibleElement(accessibility, pid, "page tab", "Anthropic"), nullptr);
    const auto defaultBefore = app.settings()->string("ai_provider_current");
    ASSERT_EQ(accessibility.performAction(*radio, Platform::AccessibleAction::press),
              Platform::AccessibilityError::success);
    EXPECT_TRUE(eventually(
        [&] { return showsText(accessibility, pid, "To make this provider default add API key."); },
        patience))
        << "the refusal is not told";
    EXPECT_EQ(app.settings()->string("ai_provider_current"), defaultBefore);

    EXPECT_EQ(app.terminate(), 0);
    EXPECT_EQ(app.log().find("[ERROR]"), std::string::npos) << app.log();
}

} // namespace
