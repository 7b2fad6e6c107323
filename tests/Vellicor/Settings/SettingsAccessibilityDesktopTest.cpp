// Every control of the Settings window's three tabs as a screen reader meets it on the real
// accessibility bus: the installed application, read over AT-SPI. The window is a window, each
// control is named by its label, a warning is told with its field, and each control's action does
// what a click does.
#include "Platform/Accessibility/AtspiAccessibility.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Support/AccessibilityBusReader.h"
#include "Support/GuiApplication.h"
#include "Support/InstalledApplication.h"
#include "Support/LoopbackServer.h"
#include "Support/X11TestClient.h"

#include <QFile>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

using namespace TestSupport;
using namespace std::chrono_literals;
using Reader = TestSupport::AccessibilityBusReader;

namespace {

// The application under test starts on a desktop shared with other tests: it is given time.
constexpr auto patience = 15s;
constexpr std::uint32_t keysymE = 0x65;
constexpr std::uint16_t controlMask = 0x4;
constexpr std::uint16_t mod1Mask = 0x8; // Alt

TEST(SettingsAccessibilityDesktopTest, AScreenReaderReachesAndUsesEveryControlOfTheThreeTabs) {
    Platform::AtspiAccessibility::prepareProcess();
    guiApplication();
    // Another program holds the "eng" command's Ctrl+Alt+E, so its field has a warning to tell.
    X11TestClient other;
    ASSERT_TRUE(other.connected());
    ScopedKeyGrab held(other, other.keycodeFor(keysymE), controlMask | mod1Mask);
    ASSERT_TRUE(held.held());
    // The desktop's browser, as the application finds it: records the address it is given.
    TemporaryDirectory browser;
    const std::filesystem::path opened = browser.path() / "opened";
    const auto xdgOpen =
        browser.write("xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
    std::filesystem::permissions(xdgOpen, std::filesystem::perms::owner_all);

    LoopbackServer server;
    InstalledApplication app(InstalledApplication::loopbackCatalog(server.url("")));
    app.settings()->setBool("did_complete_onboarding", true);
    app.setEnvironment("PATH",
                       QString::fromStdString(browser.path().string()) + ':' + qEnvironmentVariable("PATH"));
    ASSERT_TRUE(app.start()) << app.standardError();
    ASSERT_TRUE(app.waitForLogLine("Global shortcut Alt+Space for \"toggleVellicor\" is active."))
        << app.log();
    sendKeys("alt+space");
    ASSERT_TRUE(app.waitForLogLine("focused")) << app.log();
    sendKeys("ctrl+comma");
    ASSERT_TRUE(eventually([&] { return viewableWindow(app.pid(), "Settings").has_value(); }, patience))
        << app.log();

    Reader reader;
    ASSERT_TRUE(reader.connected());
    std::optional<Reader::Node> application;
    ASSERT_TRUE(
        eventually([&] { return (application = reader.application(app.pid())).has_value(); }, patience));
    std::optional<Reader::Node> window;
    ASSERT_TRUE(eventually(
        [&] {
            for (const Reader::Node& child : reader.children(*application)) {
                if (reader.name(child) == "Settings") {
                    window = child;
                }
            }
            return window.has_value();
        },
        patience));
    EXPECT_EQ(reader.roleName(*window), "frame") << "Settings is no window to a screen reader";

    const auto find = [&](const QString& role, const QString& name) {
        std::optional<Reader::Node> node;
        eventually([&] { return (node = reader.find(*window, role, name)).has_value(); }, patience);
        return node;
    };
    const auto textOf = [&](const QString& role, const QString& name) {
        const auto node = find(role, name);
        return node ? reader.text(*node) : QStringLiteral("<absent>");
    };
    const auto focusedListItems = [&] {
        QStringList focused;
        for (const Reader::Node& item : reader.findAll(*window, "list item")) {
            if (reader.hasState(item, Reader::stateFocused)) {
                focused << reader.name(item);
            }
        }
        return focused;
    };
    const auto fileHolds = [&](const std::string& text) {
        QFile file(QString::fromStdString(opened.string()));
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(text.c_str());
    };

    struct Control {
        const char* tab;
        QString role;
        QString name; // the control's label, never its value
        // What its action does, as a click would; empty: the control is only read.
        std::function<bool()> acted;
        // Checked once found, before its action: what a screen reader says besides the name.
        std::function<void(const Reader::Node&)> check;
    };
    const std::vector<Control> controls{
        {"Commands",
         "list item",
         "eng",
         {},
         [&](const Reader::Node&) {
             // The focus is on the page tabs: no row of the list is focused.
             EXPECT_EQ(focusedListItems(), QStringList()) << "a row is focused while the list is not";
         }},
        {"Commands",
         "text",
         "Global Shortcut",
         {},
         [&](const Reader::Node& field) {
             EXPECT_TRUE(eventually(
                 [&] {
                     return reader.description(field) ==
                            "Ctrl+Alt+E: Another program already uses this shortcut.";
                 },
                 patience))
                 << "the warning is not told with its field: " << reader.description(field).toStdString();
         }},
        {"Commands", "combo box", "Action", {}, {}},
        {"Commands", "push button", "Clear Global Shortcut", {}, {}},
        {"Commands",
         "list item",
         "gram",
         [&] {
             return textOf("text", "Shorthand") == "gram" && textOf("text", "Instruction") == "fix grammar";
         },
         {}},
        {"Commands", "text", "Shorthand", {}, {}},
        {"Commands", "text", "Instruction", {}, {}},
        {"Commands",
         "list",
         "Commands",
         {},
         [&](const Reader::Node&) {
             EXPECT_EQ(focusedListItems(), QStringList()) << "a row is focused while the list is not";
         }},
        {"Commands",
         "push button",
         "Add command",
         [&] { return find("list item", "Untitled").has_value(); },
         {}},
        {"Commands",
         "push button",
         "Remove command",
         [&] { return viewableWindow(app.pid(), "Delete Command").has_value(); },
         {}},
        {"AI Providers", "page tab", "OpenAI", [&] { return find("text", "API Key").has_value(); }, {}},
        {"AI Providers", "link", "Get OpenAI API Key",
         [&] { return fileHolds("https://platform.openai.com/api-keys"); },
         [&](const Reader::Node& link) {
             const QStringList actions = reader.actionNames(link);
             EXPECT_FALSE(actions.isEmpty());
             EXPECT_EQ(actions.value(0), "Press");
         }},
        {"AI Providers", "text", "API Key", {}, {}},
        {"AI Providers",
         "combo box",
         "Model",
         {},
         [&](const Reader::Node& model) {
             const auto labels = reader.related(model, Reader::relationLabelledBy);
             ASSERT_EQ(labels.size(), 1u);
             EXPECT_EQ(reader.name(labels.front()), "Model");
         }},
        {"AI Providers",
         "radio button",
         "Anthropic as default provider",
         [&] { return find("label", "To make this provider default add API key.").has_value(); },
         {}},
        {"General",
         "check box",
         "Launch Vellicor at login",
         [&] { return !std::filesystem::exists(app.autostartPath()); },
         {}},
        {"General", "text", "Show Vellicor shortcut", {}, {}},
        {"General", "push button", "Clear Show Vellicor shortcut", {}, {}},
    };
    QString shownTab = "Commands";
    for (const Control& control : controls) {
        SCOPED_TRACE(std::string(control.tab) + " / " + control.role.toStdString() + " / " +
                     control.name.toStdString());
        if (shownTab != control.tab) {
            const auto tab = find("page tab", control.tab);
            ASSERT_TRUE(tab);
            ASSERT_TRUE(reader.doAction(*tab));
            shownTab = control.tab;
        }
        const auto node = find(control.role, control.name);
        if (!node) {
            ADD_FAILURE() << "not found by its label";
            continue;
        }
        if (control.check) {
            control.check(*node);
        }
        if (control.acted) {
            EXPECT_TRUE(reader.doAction(*node));
            EXPECT_TRUE(eventually(control.acted, patience)) << "its action did not do what a click does";
        }
        if (control.name == "Remove command") {
            // The question's own Cancel answers it.
            const auto cancel = reader.find(*application, "push button", "Cancel");
            ASSERT_TRUE(cancel);
            EXPECT_TRUE(reader.doAction(*cancel));
            ASSERT_TRUE(eventually([&] { return !viewableWindow(app.pid(), "Delete Command"); }, patience));
        }
    }
    EXPECT_EQ(app.terminate(), 0);
    // The only error is the one the other program's grab causes.
    EXPECT_EQ(app.logCount("[ERROR]"), app.logCount("[ERROR] Global shortcut Ctrl+Alt+E for")) << app.log();
}

} // namespace
