/*
 * Tests GlobalCommandShortcutsController, which keeps one global-shortcut listener per saved
 * command through GlobalShortcutFacility over fake key grabs, and on each press passes the
 * currently stored command to a callback. Fixture builds settings, store, grabs, facility and
 * controller in declaration order. Its helpers find a command by shorthand, rewrite one by id,
 * press a combination and pick out the controller's log lines. The tests cover defaults, edits
 * seen on the next press, listeners following the saved list, and teardown.
 */
#include "Vellicor/Shortcuts/GlobalCommandShortcutsController.h"

#include "Platform/KeyGrabs/FakeKeyGrabService.h"
#include "Support/GuiApplication.h"
#include "Support/QtTestApplication.h"
#include "Support/TestSettings.h"

#include <gtest/gtest.h>

using namespace Vellicor;
using Platform::KeyboardShortcut;

namespace {

const KeyboardShortcut ctrlAltE{Qt::Key_E, Qt::ControlModifier | Qt::AltModifier};
const KeyboardShortcut ctrlAltG{Qt::Key_G, Qt::ControlModifier | Qt::AltModifier};
const KeyboardShortcut ctrlAltK{Qt::Key_K, Qt::ControlModifier | Qt::AltModifier};

struct Fixture {
    Fixture() { TestSupport::qtApplication(); }

    TestSupport::TestSettings settings;
    SettingsStore store = settings.store();
    Platform::FakeKeyGrabService grabs;
    GlobalShortcutFacility facility{*settings.shortcuts, grabs, settings.logger};
    std::vector<UserCommand> triggered;
    // Initialized last among these members, after `facility` and `triggered` exist, because
    // members are built in declaration order.
    std::unique_ptr<GlobalCommandShortcutsController> controller = make();

    std::unique_ptr<GlobalCommandShortcutsController> make() {
        return std::make_unique<GlobalCommandShortcutsController>(
            store, facility, [this](const UserCommand& command) { triggered.push_back(command); },
            &settings.logger);
    }
    // Returns the first match; when none matches it records a non-fatal failure and returns a
    // default command so the test can go on.
    UserCommand command(const std::string& shorthand) {
        for (const UserCommand& candidate : store.loadCommands()) {
            if (candidate.command == shorthand) {
                return candidate;
            }
        }
        ADD_FAILURE() << "no command " << shorthand;
        return {};
    }
    void replaceCommand(const UserCommand& changed) {
        auto commands = store.loadCommands();
        for (UserCommand& existing : commands) {
            // Matched by id, so a command whose shorthand changed still replaces its stored entry.
            if (existing.id == changed.id) {
                existing = changed;
            }
        }
        store.saveCommands(commands);
    }
    // Returns the fake's count for the press; tests expect 1 when a listener fires and 0 when none
    // does.
    int press(const KeyboardShortcut& shortcut) { return grabs.press(shortcut.combination()); }
    std::vector<std::string> savedCommandLines() const {
        std::vector<std::string> lines;
        for (const auto& line : settings.logger.lines()) {
            if (line.find("Saved command shortcut") != std::string::npos) {
                lines.push_back(line);
            }
        }
        return lines;
    }
};

// The first start writes the default commands with Ctrl+Alt+E and Ctrl+Alt+G; pressing one
// hands the command to the callback with a log line.
TEST(GlobalCommandShortcutsControllerTest, DefaultCommandsRunFromTheirShortcuts) {
    Fixture f;
    TestSupport::processEventsFor(std::chrono::milliseconds(20)); // the change notice of the defaults
    // Two default commands, so two listened ids.
    EXPECT_EQ(f.controller->listenedCommandIDs().size(), 2u);

    EXPECT_EQ(f.press(ctrlAltE), 1);
    ASSERT_EQ(f.triggered.size(), 1u);
    EXPECT_EQ(f.triggered[0].command, "eng");
    EXPECT_EQ(f.savedCommandLines(),
              std::vector<std::string>{"INFO Saved command shortcut triggered for 'eng'."});
}

// Edits take effect on the next press without a new listener: a changed shorthand (logged
// trimmed, handed on unchanged), a newly recorded shortcut, and a blank instruction (ignored).
TEST(GlobalCommandShortcutsControllerTest, EveryPressLooksTheCommandUpAfresh) {
    Fixture f;
    UserCommand eng = f.command("eng");
    // Kept to show that the edit below does not re-register listeners.
    const auto listenedBefore = f.controller->listenedCommandIDs();

    eng.command = "  english \n";
    f.replaceCommand(eng);
    TestSupport::processEventsFor(std::chrono::milliseconds(20));
    EXPECT_EQ(f.controller->listenedCommandIDs(), listenedBefore);
    f.press(ctrlAltE);
    ASSERT_EQ(f.triggered.size(), 1u);
    // The callback gets the raw shorthand while the log line shows it trimmed.
    EXPECT_EQ(f.triggered[0].command, "  english \n");
    EXPECT_EQ(f.savedCommandLines().back(), "INFO Saved command shortcut triggered for 'english'.");

    // Recording a new combination under the command's shortcut name moves the trigger with no
    // change to the controller's listeners.
    f.settings.shortcuts->setShortcut(eng.shortcutName(), ctrlAltK);
    EXPECT_EQ(f.press(ctrlAltE), 0);
    EXPECT_EQ(f.press(ctrlAltK), 1);
    EXPECT_EQ(f.triggered.size(), 2u);

    // A whitespace-only instruction makes the command non-executable, so the press is logged as
    // ignored and the callback is not called.
    eng.instruction = "  \n";
    f.replaceCommand(eng);
    f.press(ctrlAltK);
    EXPECT_EQ(f.triggered.size(), 2u);
    EXPECT_EQ(f.savedCommandLines().back(),
              "INFO Saved command shortcut ignored because the command is incomplete.");
}

// A command deleted in Settings loses its shortcut and its listener; a new command gets one
// (and runs once a shortcut is recorded for it).
TEST(GlobalCommandShortcutsControllerTest, ListenersFollowTheSavedCommands) {
    Fixture f;
    auto commands = f.store.loadCommands();
    const UserCommand gram = f.command("gram");
    // A fresh id with no shortcut recorded yet, so it gets a listener but no key fires it.
    UserCommand added{DezodiduvOdar::Uuid::generate(), "sum", "summarize", CommandAction::showOutput};
    // Removed by equality with the stored value.
    std::erase(commands, gram);
    commands.push_back(added);
    f.store.saveCommands(commands);
    // The change notice arrives through the event loop, so events are processed until the new id
    // is listened for.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] {
        auto ids = f.controller->listenedCommandIDs();
        return std::find(ids.begin(), ids.end(), added.id) != ids.end();
    }));
    auto ids = f.controller->listenedCommandIDs();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), gram.id), 0);
    // The deleted command's Ctrl+Alt+G no longer fires and its shortcut name has no listeners
    // left.
    EXPECT_EQ(f.press(ctrlAltG), 0);
    EXPECT_FALSE(f.facility.hasListeners(gram.shortcutName()));

    // The freed combination is recorded for the new command, which then fires with its saved
    // value.
    f.settings.shortcuts->setShortcut(added.shortcutName(), ctrlAltG);
    EXPECT_EQ(f.press(ctrlAltG), 1);
    ASSERT_EQ(f.triggered.size(), 1u);
    EXPECT_EQ(f.triggered[0], added);
}

TEST(GlobalCommandShortcutsControllerTest, ReleasingTheControllerEndsEveryListener) {
    Fixture f;
    ASSERT_FALSE(f.grabs.ids().empty());
    // Destroying the controller removes every grab it made.
    f.controller.reset();
    EXPECT_TRUE(f.grabs.ids().empty());
    f.store.saveCommands(f.store.loadCommands()); // a later change notice finds nobody
    TestSupport::processEventsFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(f.grabs.ids().empty());
}

} // namespace
