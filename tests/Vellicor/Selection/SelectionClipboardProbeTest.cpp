/*
 * Tests SelectionService's clipboard probe: it posts copy keys to a target program, or presses its
 * copy menu item, reads the text that lands on the clipboard, and puts the user's clipboard back.
 * Each test runs the service against a SelectionTestRig. Its fake clipboard, keyboard, windows,
 * accessibility tree and virtual clock stand in for the desktop. Keyboard hooks play the target's
 * answer to each key, and clock schedules make things happen at set times while the probe waits.
 * Each test checks the returned text, what the clipboard holds afterwards and the log lines. Tests
 * about late copies advance the clock past LateCopyGuard::watchLength to see what the watch after
 * a reading undoes or keeps.
 */
#include "Vellicor/Selection/SelectionService.h"
#include "Vellicor/Selection/SelectionTestRig.h"

#include <gtest/gtest.h>
#include <thread>
#include <utility>

using namespace Vellicor;
using Platform::AccessibleAttribute;
using Platform::AccessibleElementRef;
using Platform::KeyChord;
using TestSupport::bytes;
using TestSupport::SelectionTestRig;

namespace {

// The chord TerminalsNeverGetCtrlC compares every posted chord against; it has the same fields the
// owner tests' hooks match as the copy key.
const KeyChord ctrlC{true, false, false, "c"};

// Fixture for tests that need one rig: the clipboard starts with the user's content, and probe()
// runs one reading with fixed trace and reason words.
class SelectionClipboardProbeTest : public ::testing::Test {
protected:
    // Declared before service on purpose: members are built in declaration order, and service's
    // initializer reads rig.platform(), rig.classifier and rig.logger.
    SelectionTestRig rig;
    SelectionService service{rig.platform(), rig.classifier, rig.logger};
    // One item carrying two formats, text and image, so a restore that brought back only the text
    // would not compare equal to this snapshot.
    const Platform::ClipboardSnapshot userClipboard{
        {{{"text/plain;charset=utf-8", bytes("the user's text")},
          {"image/png", bytes(std::string("\x89PNG\0\x01", 6))}}}};

    // Puts that one item on the clipboard as another program's, so every fixture test starts from
    // it, and the clipboard comparisons check it came back whole.
    void SetUp() override { rig.clipboard.writeAsOtherOwner(userClipboard.items.front()); }

    // The stop token defaults to one that never fires; tests that cancel pass their own.
    std::optional<std::string> probe(std::int32_t pid, std::stop_token stop = {}) {
        // The fixed trace and reason are why the expected log lines read "[TRACE001]" and
        // "reason=test".
        return service.selectionViaClipboard(pid, SelectionTestRig::ownPid, std::string("TRACE001"), "test",
                                             stop);
    }

    // Returns the single "INFO Selection clipboard" line, so a test can both match its text and
    // prove the reading logged exactly once.
    std::string onlyLogLine() {
        auto lines = rig.linesStartingWith("INFO Selection clipboard");
        // With zero or several lines it returns "lines: N" instead, which fails any content check
        // and shows the count in the failure message.
        return lines.size() == 1 ? lines.front() : "lines: " + std::to_string(lines.size());
    }

    // Builds a menu bar on the application node for pid, nests 1 + extraDepth menus under it, and
    // hangs one enabled menu item with the given key and modifiers under the deepest; returns that
    // item for press counts and action results.
    Platform::FakeAccessibility::NodeRef addMenu(std::int32_t pid, const std::string& key,
                                                 std::int64_t modifiers, int extraDepth = 0) {
        auto bar = rig.accessibility.makeNode(pid);
        rig.accessibility.set(rig.accessibility.application(pid), AccessibleAttribute::menuBar,
                              AccessibleElementRef(bar));
        auto parent = bar;
        // With extraDepth 0 the item sits in a menu directly under the bar; with 3 it sits four
        // menus deep.
        for (int level = 0; level < 1 + extraDepth; ++level) {
            auto menu = rig.accessibility.makeNode(pid);
            rig.accessibility.set(menu, AccessibleAttribute::role, std::string("menu"));
            rig.accessibility.addChild(parent, menu);
            parent = menu;
        }
        auto item = rig.accessibility.makeNode(pid);
        rig.accessibility.set(item, AccessibleAttribute::role, std::string("menu item"));
        rig.accessibility.set(item, AccessibleAttribute::menuItemCommandCharacter, key);
        rig.accessibility.set(item, AccessibleAttribute::menuItemCommandModifiers, modifiers);
        rig.accessibility.set(item, AccessibleAttribute::enabled, true);
        rig.accessibility.addChild(parent, item);
        return item;
    }
};

TEST_F(SelectionClipboardProbeTest, AnApplicationThatCopiesAtOnceIsReadAndTheClipboardComesBack) {
    rig.copiesOnCtrlC("selected words");
    EXPECT_EQ(probe(SelectionTestRig::editorPid), "selected words");
    EXPECT_EQ(rig.clipboard.snapshot(), userClipboard);
    // Exactly one copy key: the editor answered the first, so no retry was sent, and modifiers
    // were released before it.
    EXPECT_EQ(rig.keyboard.events(), (std::vector<std::string>{"release-modifiers", "ctrl+c"}));
    // The probe brings its own application forward again once the copy is read.
    EXPECT_EQ(rig.windows.activations().back(), SelectionTestRig::ownPid); // focus given back
    EXPECT_EQ(onlyLogLine(),
              "INFO Selection clipboard [TRACE001] copy-succeeded reason=test target=pid=100 "
              "bundle=mousepad attempts=1 triggers=cmd-c firstChangeMs=90 mode=plain textLen=14 "
              "elapsed=90ms");
}

TEST_F(SelectionClipboardProbeTest, AnApplicationThatIgnoresCopyGetsThreeSpacedPressesAndFails) {
    // Records the virtual time of each posted key; the hook writes nothing, so the target never
    // answers.
    std::vector<double> pressTimes;
    rig.keyboard.setHook([&](const KeyChord&) { pressTimes.push_back(rig.clock.elapsed()); });
    EXPECT_EQ(probe(SelectionTestRig::editorPid), std::nullopt);
    ASSERT_EQ(pressTimes.size(), 3u);
    // The 1e-9 absorbs floating-point error in the clock's sums, so a spacing of exactly 0.04 s
    // passes.
    EXPECT_GE(pressTimes[1] - pressTimes[0], 0.04 - 1e-9);
    EXPECT_GE(pressTimes[2] - pressTimes[1], 0.04 - 1e-9);
    // Nothing was copied, yet the user's clipboard is still checked: a failed reading must not
    // leave it changed.
    EXPECT_EQ(rig.clipboard.snapshot(), userClipboard);
    EXPECT_EQ(onlyLogLine(),
              "INFO Selection clipboard [TRACE001] copy-failed reason=test target=pid=100 "
              "bundle=mousepad attempts=3 triggers=cmd-c,cmd-c,cmd-c firstChangeMs=-1 elapsed=870ms");
}

TEST_F(SelectionClipboardProbeTest, ABrowserThatIgnoresCopyGetsItsCopyMenuItemPressed) {
    constexpr std::int32_t browserPid = 300;
    rig.addBrowser(browserPid);
    rig.windows.setFrontmost(browserPid);
    // Key "C" with no modifiers is the item the service looks for in this test.
    auto item = addMenu(browserPid, "C", 0);
    // Pressing the item writes text with no owner pid given; the reading still takes it as the
    // selection.
    rig.accessibility.setActionResult(item, Platform::AccessibilityError::success,
                                      [&] { rig.clipboard.writeTextAsOtherOwner("from the menu"); });
    EXPECT_EQ(probe(browserPid), "from the menu");
    EXPECT_EQ(rig.accessibility.pressCount(item), 1);
    // The menu item is tried only after the three copy keys brought nothing, and the press shows
    // up as the last trigger.
    EXPECT_NE(onlyLogLine().find(" attempts=3 triggers=cmd-c,cmd-c,cmd-c,menu-copy:pressed "),
              std::string::npos)
        << onlyLogLine();
    EXPECT_EQ(rig.clipboard.snapshot(), userClipboard);
}

TEST_F(SelectionClipboardProbeTest, MenuPressResultWords) {
    constexpr std::int32_t browserPid = 300;
    rig.addBrowser(browserPid);
    rig.windows.setFrontmost(browserPid);
    const auto later = rig.clock.now() + Platform::seconds(1);
    auto always = [] { return true; };

    // No menu bar has been added for the browser yet.
    EXPECT_EQ(service.performMenuCopy(browserPid, later, always, {}), "menu-unavailable");
    // Neither pid 0 nor the editor is frontmost; only the browser is, so both give the same word.
    EXPECT_EQ(service.performMenuCopy(0, later, always, {}), "target-not-frontmost");
    EXPECT_EQ(service.performMenuCopy(SelectionTestRig::editorPid, later, always, {}),
              "target-not-frontmost");

    // Same key but with shift held: not taken as the copy item.
    auto shifted = addMenu(browserPid, "c", Platform::MenuItemModifiers::shift);
    EXPECT_EQ(service.performMenuCopy(browserPid, later, always, {}), "copy-unavailable");
    auto deep = addMenu(browserPid, "c", 0, 3); // inside a submenu of a submenu: too deep
    // With only the shifted and the deep item, the search still finds no copy item.
    EXPECT_EQ(service.performMenuCopy(browserPid, later, always, {}), "copy-unavailable");

    // The plain item at depth one, the one the remaining calls find.
    auto item = addMenu(browserPid, "c", 0);
    EXPECT_EQ(service.performMenuCopy(browserPid, rig.clock.now(), always, {}), "timed-out");
    rig.accessibility.set(item, AccessibleAttribute::enabled, false);
    EXPECT_EQ(service.performMenuCopy(browserPid, later, always, {}), "disabled");
    rig.accessibility.set(item, AccessibleAttribute::enabled, true);
    EXPECT_EQ(service.performMenuCopy(browserPid, later, [] { return false; }, {}), "probe-changed");
    // No action result has been set for this item yet, and the press is reported as "error-"
    // followed by the code the fake returns.
    EXPECT_EQ(service.performMenuCopy(browserPid, later, always, {}), "error--25206");
    // The service bounds each accessibility message to the item at 0.05 s before pressing it.
    EXPECT_EQ(rig.accessibility.messagingTimeout(item), 0.05);
    std::stop_source stop;
    stop.request_stop();
    // A token stopped before the call gives "cancelled" even though the item is found, enabled and
    // the check passes.
    EXPECT_EQ(service.performMenuCopy(browserPid, later, always, stop.get_token()), "cancelled");
    rig.accessibility.setActionResult(item, Platform::AccessibilityError::success);
    EXPECT_EQ(service.performMenuCopy(browserPid, later, always, {}), "pressed");
    // Neither decoy was pressed at any point: only the plain depth-one item ever is.
    EXPECT_EQ(rig.accessibility.pressCount(shifted) + rig.accessibility.pressCount(deep), 0);
}

TEST_F(SelectionClipboardProbeTest, RichTextOnlyIsReadAfterTheDeadline) {
    // Every copy key puts only rich text on the clipboard, with no plain-text format at all.
    rig.keyboard.setHook([&](const KeyChord&) {
        rig.clipboard.writeAsOtherOwner(
            {{"text/rtf", bytes("{\\rtf1\\ansi{\\fonttbl\\f0 Helvetica;}\\f0 Bold \\b move\\b0}")}});
    });
    // The text is taken out of the rich text: "Bold move" is 9 characters, hence textLen=9 and
    // mode=rich in the log.
    EXPECT_EQ(probe(SelectionTestRig::editorPid), "Bold move");
    EXPECT_NE(onlyLogLine().find(" mode=rich textLen=9 "), std::string::npos) << onlyLogLine();
    EXPECT_EQ(rig.clipboard.snapshot(), userClipboard);
}

TEST_F(SelectionClipboardProbeTest, RestoreDecisions) {
    // Only an image was copied: nothing to read, and nothing newer since, so it goes back.
    rig.keyboard.setHook([&](const KeyChord&) {
        // The target's answer has no text, so there is nothing to read, and the restore puts the
        // user's clipboard over it.
        rig.clipboard.writeAsOtherOwner({{"image/png", bytes("img")}});
    });
    EXPECT_EQ(probe(SelectionTestRig::editorPid), std::nullopt);
    EXPECT_EQ(rig.clipboard.snapshot(), userClipboard);

    // The user copies something else after the copy phases: never overwritten.
    rig.keyboard.setHook([&](const KeyChord&) {
        rig.clipboard.writeAsOtherOwner({{"image/png", bytes("img")}});
        // 0.3 s after the copy key, well after the image answer, a newer text copy by another
        // program arrives; the restore must not overwrite it.
        rig.clock.schedule(0.3, [&] { rig.clipboard.writeTextAsOtherOwner("the user's newer copy"); });
    });
    EXPECT_EQ(probe(SelectionTestRig::editorPid), std::nullopt);
    EXPECT_EQ(rig.clipboard.text(), "the user's newer copy");
}

TEST_F(SelectionClipboardProbeTest, AnEmptyCopyIsLoggedButGivesNoSelection) {
    // The target answers with an empty copy, a change with nothing in it.
    rig.copiesOnCtrlC("");
    // The clipboard-only path runs the probe with its own reason, which the log line below shows.
    SelectionResult result = service.fetchSelectionViaClipboardOnly(
        SelectionTestRig::editorPid, SelectionTestRig::ownPid, std::string("TRACE001"), {});
    // An empty copy gives no context even though the log counts it as succeeded.
    EXPECT_FALSE(result.context);
    EXPECT_NE(onlyLogLine().find("copy-succeeded reason=clipboard_only_prefetch "), std::string::npos);
    EXPECT_NE(onlyLogLine().find(" textLen=0 "), std::string::npos);
}

TEST_F(SelectionClipboardProbeTest, ClipboardOnlyIsNotGatedOnTheAccessibilitySwitch) {
    // Off: the check switches it on and says so, and the copy runs.
    rig.accessibility.setEnabled(false);
    rig.copiesOnCtrlC("copied anyway");
    SelectionResult result = service.fetchSelectionViaClipboardOnly(SelectionTestRig::editorPid, std::nullopt,
                                                                    std::string("TRACE001"), {});
    ASSERT_TRUE(result.context);
    EXPECT_EQ(result.context->selectedText, "copied anyway");
    EXPECT_FALSE(result.needsPermission);
    EXPECT_TRUE(rig.accessibility.isEnabled());
    EXPECT_EQ(rig.logger.lines().front(),
              "INFO Selection detect [TRACE001] accessibility-enabled context=clipboard_only");

    // Off for good (no bus to switch): the copy still reads; only when it finds nothing either
    // is the permission asked for.
    rig.logger.clear();
    rig.accessibility.setEnabled(false);
    // Now switching on is refused: the permission-missing line is logged, but a copy that finds
    // text still gives a context and does not ask for permission.
    rig.accessibility.setRefusesEnabling(true);
    result = service.fetchSelectionViaClipboardOnly(SelectionTestRig::editorPid, std::nullopt,
                                                    std::string("TRACE002"), {});
    ASSERT_TRUE(result.context);
    EXPECT_EQ(result.context->selectedText, "copied anyway");
    EXPECT_FALSE(result.needsPermission);
    EXPECT_EQ(rig.logger.lines().front(),
              "INFO Selection detect [TRACE002] permission-missing context=clipboard_only");
    // Clearing the hook leaves the copy keys unanswered, so this time the copy finds nothing
    // either.
    rig.keyboard.setHook({});
    result = service.fetchSelectionViaClipboardOnly(SelectionTestRig::editorPid, std::nullopt,
                                                    std::string("TRACE003"), {});
    EXPECT_FALSE(result.context);
    // Only when the copy also comes up empty does the result ask for permission, and the user's
    // clipboard is still put back.
    EXPECT_TRUE(result.needsPermission);
    EXPECT_EQ(rig.clipboard.snapshot(), userClipboard);
}

TEST_F(SelectionClipboardProbeTest, NoKeyGoesToAnApplicationThatIsNotTheTarget) {
    // Activation reports success but never changes the frontmost window, so the target never comes
    // forward.
    rig.windows.setActivationHook([](std::int32_t) { return true; }); // the target never comes forward
    // Another process stays frontmost throughout; any key posted now would reach it instead of the
    // target.
    rig.windows.setFrontmost(555);
    rig.processes.addProcess(555, {1, std::filesystem::path("/usr/bin/other")});
    EXPECT_EQ(probe(SelectionTestRig::editorPid), std::nullopt);
    EXPECT_TRUE(rig.keyboard.posted().empty());
    // Each key is logged as withheld and none is posted; the probe gives up after two.
    EXPECT_NE(onlyLogLine().find("triggers=cmd-c:withheld,cmd-c:withheld "), std::string::npos)
        << onlyLogLine();
    EXPECT_EQ(rig.clipboard.snapshot(), userClipboard);
}

TEST_F(SelectionClipboardProbeTest, TerminalsNeverGetCtrlC) {
    constexpr std::int32_t xterm = 600, gnomeTerminal = 601;
    rig.processes.addProcess(xterm, {1, std::filesystem::path("/usr/bin/xterm")});
    rig.processes.addProcess(gnomeTerminal, {1, std::filesystem::path("/usr/libexec/gnome-terminal-server")});

    // xterm owns the primary selection, so its text is read from there and no copy key is needed.
    rig.windows.setFrontmost(xterm);
    rig.windows.setPrimarySelectionOwner(xterm);
    rig.clipboard.setPrimarySelectionText("ls -la");
    EXPECT_EQ(probe(xterm), "ls -la");
    // With no primary selection owner the terminal gives nothing, and still no key was posted to
    // it.
    rig.windows.setPrimarySelectionOwner(0);
    EXPECT_EQ(probe(xterm), std::nullopt);
    EXPECT_TRUE(rig.keyboard.posted().empty());
    EXPECT_EQ(rig.clipboard.snapshot(), userClipboard);

    rig.windows.setFrontmost(gnomeTerminal);
    // This terminal answers only the chord whose first two fields are set, a chord other than
    // ctrlC.
    rig.keyboard.setHook([&](const KeyChord& chord) {
        if (chord == KeyChord{true, true, false, "c"}) {
            rig.clipboard.writeTextAsOtherOwner("terminal text");
        }
    });
    EXPECT_EQ(probe(gnomeTerminal), "terminal text");
    // Whatever chords went out, none equals ctrlC.
    for (const auto& chord : rig.keyboard.posted()) {
        EXPECT_NE(chord, ctrlC);
    }
}

TEST_F(SelectionClipboardProbeTest, ACancelledProbeSettlesTheClipboardSilently) {
    std::stop_source stop;
    // The stop is requested from inside the first key, so the probe is cancelled mid-reading.
    rig.keyboard.setHook([&](const KeyChord&) { stop.request_stop(); });
    EXPECT_EQ(probe(SelectionTestRig::editorPid, stop.get_token()), std::nullopt);
    EXPECT_EQ(rig.clipboard.snapshot(), userClipboard);
    // A cancelled reading logs no clipboard line at all, yet the clipboard is settled.
    EXPECT_TRUE(rig.linesStartingWith("INFO Selection clipboard").empty());

    std::stop_source early;
    // Stopped before the call: the reading returns at once and leaves the clipboard as it was.
    early.request_stop();
    EXPECT_EQ(probe(SelectionTestRig::editorPid, early.get_token()), std::nullopt);
    EXPECT_EQ(rig.clipboard.snapshot(), userClipboard);
}

TEST_F(SelectionClipboardProbeTest, WithoutATargetTheCopyGoesToTheFrontmostApplication) {
    rig.copiesOnCtrlC("frontmost text");
    // With pid 0 no target is activated; the keys go to whatever is frontmost, here the editor.
    EXPECT_EQ(probe(0), "frontmost text");
    // The only activation is the probe bringing its own application back.
    EXPECT_EQ(rig.windows.activations(), std::vector<std::int32_t>{SelectionTestRig::ownPid});
    EXPECT_NE(onlyLogLine().find(" target=pid=0 "), std::string::npos);
}

TEST_F(SelectionClipboardProbeTest, TwoProbesRunOneAfterTheOther) {
    std::mutex mutex;
    std::vector<std::string> order;
    // Records the clipboard text at each key. The hook runs on both threads, hence the mutex.
    rig.keyboard.setHook([&](const KeyChord&) {
        std::lock_guard lock(mutex);
        order.push_back(rig.clipboard.text().value_or(""));
    });
    auto run = [&] {
        // Each thread builds its own service on the shared rig, so any ordering between the two
        // readings cannot come from sharing one service object.
        SelectionService own(rig.platform(), rig.classifier, rig.logger);
        own.selectionViaClipboard(SelectionTestRig::editorPid, std::nullopt, std::nullopt, "parallel", {});
    };
    { std::jthread first(run), second(run); }
    // Each probe's presses all see its own sentinel, one probe after the other.
    ASSERT_EQ(order.size(), 6u);
    EXPECT_EQ(order[0], order[1]);
    EXPECT_EQ(order[1], order[2]);
    EXPECT_EQ(order[3], order[4]);
    EXPECT_EQ(order[4], order[5]);
    EXPECT_NE(order[0], order[3]);
}

// A copy by anyone else after the probe began is neither read as the selection nor overwritten,
// whichever phase it falls in. Each case: what the target and the user do, and when (seconds of
// the virtual clock), and where a cancellation comes.
// The restore writes only over the owner seen before the probe decided to put the clipboard
// back: a copy landing between that last look and the write is kept.
TEST_F(SelectionClipboardProbeTest, ACopyLandingJustAfterTheLastLookIsNotWrittenOver) {
    std::stop_source stop;
    // Cancel on the key, and arrange for another program's copy to land right after the service's
    // next query of the clipboard owner.
    rig.keyboard.setHook([&](const KeyChord&) {
        stop.request_stop();
        rig.clipboard.afterNextOwnerQuery(
            [&] { rig.clipboard.writeTextAsOtherOwner("the user's newer copy", 777); });
    });
    EXPECT_EQ(probe(SelectionTestRig::editorPid, stop.get_token()), std::nullopt);
    // The copy that landed after that query stays: the restore does not write over an owner it did
    // not see.
    EXPECT_EQ(rig.clipboard.text(), "the user's newer copy");
    // No restore was written at all.
    EXPECT_EQ(rig.clipboard.restoreCount(), 0);
}

TEST_F(SelectionClipboardProbeTest, ACopyByAnyoneElseIsNeitherReadNorOverwritten) {
    struct Case {
        const char* name;
        // When true, every copy key puts only an image on the clipboard: a change with no text.
        bool targetCopiesAnImage;               // on every Ctrl+C: a change without text
        std::optional<double> targetCopiesLate; // its text arrives this late
        double userCopies;                      // "the user's newer copy"
        std::optional<double> cancelAt;
        std::optional<double> targetComesForwardAt; // activation is that slow
    };
    const std::vector<Case> cases{
        {"cancelled as the user copies, in the last phase", true, std::nullopt, 0.3, 0.3, std::nullopt},
        {"cancelled while the target comes forward", false, std::nullopt, 0.1, 0.2, 1.0},
        {"the user copies before the target's late copy", false, 0.45, 0.3, std::nullopt, std::nullopt},
        {"the user copies before any copy key", false, std::nullopt, 0.1, std::nullopt, 0.2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionTestRig rig;
        SelectionService service{rig.platform(), rig.classifier, rig.logger};
        // Each case starts from the user's clipboard on a fresh rig, as the fixture's SetUp does.
        rig.clipboard.writeAsOtherOwner(userClipboard.items.front());
        std::stop_source stop;
        // A slow activation: the target becomes frontmost only at that virtual time, and any other
        // pid comes forward at once.
        if (c.targetComesForwardAt) {
            rig.windows.setFrontmost(555);
            rig.windows.setActivationHook([&](std::int32_t pid) {
                if (pid == SelectionTestRig::editorPid) {
                    // Turns the case's absolute time into a delay from now; with the target due at
                    // 1.0 s and the request at 0.0 s, the delay is 1.0 s.
                    rig.clock.schedule(*c.targetComesForwardAt - rig.clock.elapsed(),
                                       [&] { rig.windows.setFrontmost(SelectionTestRig::editorPid); });
                } else {
                    rig.windows.setFrontmost(pid);
                }
                return true;
            });
        }
        bool lateCopyScheduled = false;
        rig.keyboard.setHook([&](const KeyChord&) {
            if (c.targetCopiesAnImage) {
                rig.clipboard.writeAsOtherOwner({{"image/png", bytes("img")}});
            }
            // Only the first key schedules the late copy, at the case's time counted from the
            // clock's start, so later keys do not add more.
            if (c.targetCopiesLate && !lateCopyScheduled) {
                lateCopyScheduled = true;
                rig.clock.schedule(*c.targetCopiesLate - rig.clock.elapsed(),
                                   [&] { rig.clipboard.writeTextAsOtherOwner("selected words"); });
            }
        });
        // The user's copy is scheduled from the start, before any key goes out.
        rig.clock.schedule(c.userCopies,
                           [&] { rig.clipboard.writeTextAsOtherOwner("the user's newer copy"); });
        if (c.cancelAt) {
            rig.clock.schedule(*c.cancelAt, [&] { stop.request_stop(); });
        }

        const auto copied =
            service.selectionViaClipboard(SelectionTestRig::editorPid, SelectionTestRig::ownPid,
                                          std::string("TRACE001"), "test", stop.get_token());
        // Whatever happened, the user's newer copy is never returned as the selection.
        EXPECT_NE(copied, "the user's newer copy");
        // Since the user copied during the reading, nothing may be written back over it.
        EXPECT_EQ(rig.clipboard.restoreCount(), 0);
        EXPECT_NE(rig.clipboard.snapshot(), userClipboard);
        rig.clock.advance(1); // whatever was still on its way
        // After the leftover schedules ran, the clipboard holds either the user's copy or the
        // target's later answer.
        EXPECT_TRUE(rig.clipboard.text() == "the user's newer copy" ||
                    rig.clipboard.text() == "selected words");
    }
}

// A target slower than the copy phases is still read after focus went back, and the user's
// clipboard comes back.
TEST_F(SelectionClipboardProbeTest, ALateCopyAloneIsReadAndTheClipboardComesBack) {
    bool scheduled = false;
    rig.keyboard.setHook([&](const KeyChord&) {
        // Only the first key schedules the answer; it lands 0.4 s later, after the probe stopped
        // sending keys.
        if (!scheduled) {
            scheduled = true;
            rig.clock.schedule(0.4, [&] { rig.clipboard.writeTextAsOtherOwner("slow words"); });
        }
    });
    EXPECT_EQ(probe(SelectionTestRig::editorPid), "slow words");
    EXPECT_EQ(rig.clipboard.snapshot(), userClipboard);
    // The slow answer is still read, textLen=10 for "slow words", and the clipboard comes back.
    EXPECT_NE(onlyLogLine().find(" mode=plain textLen=10 "), std::string::npos) << onlyLogLine();
}

// The target answers the copy key only after the probe gave up on it (0.8 s). Within the watch
// after the last copy key the user's clipboard is put back; after it, or when the change is
// another program's (or one whose owner cannot be told), the new clipboard stays.
TEST_F(SelectionClipboardProbeTest, ACopyArrivingAfterTheProbeGaveUpIsUndoneOnlyWithinTheWatch) {
    // The browser is the target; 555 plays another program.
    constexpr std::int32_t browserPid = 300, otherPid = 555;
    const double watch = LateCopyGuard::watchLength;
    struct Case {
        const char* name;
        double after; // seconds after the first copy key (the last one comes up to 0.12 s later)
        std::optional<std::int32_t> owner;
        bool undone;
    };
    const std::vector<Case> cases{
        {"the target, once the probe gave up", 1.5, browserPid, true},
        {"the target, at the end of the watch", watch, browserPid, true},
        {"the target, after the watch", watch + 0.2, browserPid, false},
        {"another program, during the watch", 1.5, otherPid, false},
        {"an owner that cannot be told, during the watch", 1.5, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionTestRig rig;
        rig.addBrowser(browserPid);
        rig.windows.setFrontmost(browserPid);
        SelectionService service{rig.platform(), rig.classifier, rig.logger};
        rig.clipboard.writeAsOtherOwner(userClipboard.items.front());
        bool scheduled = false;
        rig.keyboard.setHook([&](const KeyChord&) {
            // std::exchange returns the old value, so only the first key schedules the late copy.
            if (!std::exchange(scheduled, true)) {
                rig.clock.schedule(c.after,
                                   [&] { rig.clipboard.writeTextAsOtherOwner("late words", c.owner); });
            }
        });

        EXPECT_EQ(service.selectionViaClipboard(browserPid, SelectionTestRig::ownPid, std::string("TRACE001"),
                                                "test", {}),
                  std::nullopt);
        // When the reading returns, nothing has landed yet, and the user's clipboard is already
        // back.
        EXPECT_EQ(rig.clipboard.snapshot(), userClipboard);
        // Run the clock past the end of the watch so every case's late copy has landed and been
        // judged.
        rig.clock.advance(watch + 1);
        if (c.undone) {
            EXPECT_EQ(rig.clipboard.snapshot(), userClipboard);
            // The undo is logged once, naming the target, followed by the watched time.
            const auto lines = rig.linesStartingWith("INFO Selection clipboard [TRACE001] late-copy-restored "
                                                     "target=pid=300 bundle=firefox-esr watched=");
            EXPECT_EQ(lines.size(), 1u) << rig.logger.lines().back();
        } else {
            EXPECT_EQ(rig.clipboard.text(), "late words");
            // Copies the watch keeps leave no late-copy-restored line.
            EXPECT_TRUE(
                rig.linesStartingWith("INFO Selection clipboard [TRACE001] late-copy-restored").empty());
        }
    }
}

// The probe is cancelled right after its copy key went out (the panel closed, or the
// accessibility read won the race); the target's copy comes after the probe has returned.
TEST_F(SelectionClipboardProbeTest, ACopyArrivingAfterACancelledProbeIsUndone) {
    std::stop_source stop;
    rig.keyboard.setHook([&](const KeyChord&) {
        // The reading is cancelled by its own key, and the target's copy arrives 0.5 s later,
        // after the probe has returned.
        stop.request_stop();
        rig.clock.schedule(
            0.5, [&] { rig.clipboard.writeTextAsOtherOwner("late words", SelectionTestRig::editorPid); });
    });
    EXPECT_EQ(probe(SelectionTestRig::editorPid, stop.get_token()), std::nullopt);
    EXPECT_EQ(rig.clipboard.snapshot(), userClipboard);
    rig.clock.advance(1);
    EXPECT_EQ(rig.clipboard.snapshot(), userClipboard);
    // The watch still undoes it once the probe has returned, and logs it once.
    EXPECT_EQ(rig.linesStartingWith("INFO Selection clipboard [TRACE001] late-copy-restored target=pid=100 "
                                    "bundle=mousepad watched=")
                  .size(),
              1u);
}

// The target answered its one copy key in time: a copy made in it afterwards is the user's own.
TEST_F(SelectionClipboardProbeTest, ACopyInTheTargetAfterItAnsweredEveryKeyIsTheUsers) {
    rig.keyboard.setHook([&](const KeyChord&) {
        // The target answers every key 0.03 s later, in time for the first key.
        rig.clock.schedule(0.03, [&] {
            rig.clipboard.writeTextAsOtherOwner("selected words", SelectionTestRig::editorPid);
        });
    });
    EXPECT_EQ(probe(SelectionTestRig::editorPid), "selected words");
    // One key sufficed, so no answer is still outstanding.
    EXPECT_EQ(rig.keyboard.posted().size(), 1u);
    EXPECT_EQ(rig.clipboard.snapshot(), userClipboard);
    rig.clock.advance(0.5);
    // A copy made in the target after it answered every key is not treated as a late answer.
    rig.clipboard.writeTextAsOtherOwner("the user's own copy", SelectionTestRig::editorPid);
    // Run through a full watch: the user's copy still stands.
    rig.clock.advance(LateCopyGuard::watchLength);
    EXPECT_EQ(rig.clipboard.text(), "the user's own copy");
}

// A new reading starts while the last one's watch runs: a late copy that landed just before is
// not what it saves as the user's clipboard, and the earlier target stays watched after it. A
// copy the user made in between is what both put back.
TEST_F(SelectionClipboardProbeTest, ANewReadingTakesOverTheWatchOfTheLastOne) {
    constexpr std::int32_t browserPid = 300, otherPid = 555;
    rig.addBrowser(browserPid);
    // Reads from the browser, which has no hook here, so each browser reading gets no answer and
    // starts a watch.
    auto readFromBrowser = [&](const char* trace) {
        rig.windows.setFrontmost(browserPid);
        return service.selectionViaClipboard(browserPid, SelectionTestRig::ownPid, std::string(trace), "test",
                                             {});
    };
    // Reads from the editor, which answers at once; the hook is cleared afterwards so later
    // browser keys stay unanswered.
    auto readFromEditor = [&] {
        rig.windows.setFrontmost(SelectionTestRig::editorPid);
        rig.copiesOnCtrlC("editor words");
        EXPECT_EQ(probe(SelectionTestRig::editorPid), "editor words");
        rig.keyboard.setHook({});
    };

    // The late copy lands the moment the next reading starts, before the watch has looked.
    EXPECT_EQ(readFromBrowser("TRACE010"), std::nullopt);
    // The browser's late copy lands right before the editor reading saves the clipboard; that
    // reading saves and restores the user's content, not "late words".
    rig.clipboard.writeTextAsOtherOwner("late words", browserPid);
    readFromEditor();
    EXPECT_EQ(rig.clipboard.snapshot(), userClipboard);

    // The browser's copy lands during the editor reading's watch.
    EXPECT_EQ(readFromBrowser("TRACE011"), std::nullopt);
    readFromEditor();
    // The browser's answer lands while the editor reading's watch runs; the earlier target's watch
    // is still in force and undoes it.
    rig.clipboard.writeTextAsOtherOwner("late words", browserPid);
    rig.clock.advance(0.2);
    EXPECT_EQ(rig.clipboard.snapshot(), userClipboard);

    // The user copies in between: that newer clipboard is the one put back.
    EXPECT_EQ(readFromBrowser("TRACE012"), std::nullopt);
    // The user copies in another program between the readings; this becomes what both readings put
    // back.
    rig.clipboard.writeTextAsOtherOwner("the user's newer copy", otherPid);
    rig.clock.advance(0.2);
    readFromEditor();
    rig.clipboard.writeTextAsOtherOwner("late words", browserPid);
    rig.clock.advance(0.2);
    EXPECT_EQ(rig.clipboard.text(), "the user's newer copy");
    rig.clock.advance(LateCopyGuard::watchLength);
    // Still there after a full watch: the browser's late copy did not replace it.
    EXPECT_EQ(rig.clipboard.text(), "the user's newer copy");
}

} // namespace

// After a reading, however it ended, the clipboard holds the user's newest own copy, or else
// what it held before, every format; the target's answers to the copy keys never stay. A
// change by the target is its answer unless the user pressed a key or button since the last
// copy key. Times are seconds after the first copy key; the browser answers its n-th key at
// answers[n] (its keys beyond them go unanswered).
TEST_F(SelectionClipboardProbeTest, AfterAReadingTheClipboardHoldsTheUsersNewestOwnCopy) {
    // The browser is the target; 555 is a program other than the user's target.
    constexpr std::int32_t browserPid = 300, otherPid = 555;
    struct Case {
        const char* name;
        std::vector<double> answers;
        std::optional<double> cancelAt = {};
        std::optional<double> otherProgramCopiesAt = {};
        // Made by the browser, so its owner is the target; only the press before it marks it as
        // the user's.
        std::optional<double> copyInTheTargetAt = {}; // "the user's own copy", made in the target
        bool userPressesForIt = true;                 // a key press before it
        // When true, the answers are written with no owner pid.
        bool answersUnnamed = false;                  // the display cannot tell who answers
        std::optional<std::string> stays = {};        // none: the user's clipboard is back
        std::optional<std::string> read = {};
    };
    // Fields left unset take the struct's defaults: no cancel, no other copy, the user's clipboard
    // back, nothing read.
    const std::vector<Case> cases{
        {"an answer held unconfirmed when the reading is cancelled", {0.3}, 0.3},
        {"the target ignores the copy keys; the user copies in it a second later",
         {},
         {},
         {},
         2.0,
         true,
         false,
         "the user's own copy"},
        {"the target answers the first key only; the user copies in it later",
         {0.1},
         {},
         {},
         1.5,
         true,
         false,
         "the user's own copy",
         "selected words"},
        {"queued keys answered back to back late; then a copy in it",
         {1.5, 1.5, 1.5},
         {},
         {},
         2.5,
         false,
         false,
         "the user's own copy"},
        {"each key answered a little late", {0.3, 0.45, 0.6}, {}, {}, {}, true, false, {}, "selected words"},
        {"another program's copy during the reading, then the late answer",
         {1.5},
         {},
         0.3,
         {},
         true,
         false,
         "their copy"},
        {"an answer after the deadline", {1.5}},
        {"an answer after a cancel", {0.5}, 0.0},
        {"an answer whose owner the display cannot name", {1.5}, {}, {}, {}, true, true, "selected words"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionTestRig rig;
        rig.addBrowser(browserPid);
        rig.windows.setFrontmost(browserPid);
        SelectionService service{rig.platform(), rig.classifier, rig.logger};
        rig.clipboard.writeAsOtherOwner(userClipboard.items.front());
        std::stop_source stop;
        std::size_t keys = 0;
        double firstKey = 0;
        // Keys are numbered from 0; the extra events are scheduled once, on the first key,
        // relative to it.
        rig.keyboard.setHook([&](const KeyChord&) {
            const std::size_t key = keys++;
            const double now = rig.clock.elapsed();
            if (key == 0) {
                auto at = [&](double when, std::function<void()> work) {
                    rig.clock.schedule(when, std::move(work));
                };
                if (c.cancelAt) {
                    at(*c.cancelAt, [&] { stop.request_stop(); });
                }
                if (c.otherProgramCopiesAt) {
                    at(*c.otherProgramCopiesAt,
                       [&] { rig.clipboard.writeTextAsOtherOwner("their copy", otherPid); });
                }
                if (c.copyInTheTargetAt) {
                    at(*c.copyInTheTargetAt, [&] {
                        if (c.userPressesForIt) {
                            // A counted press before the target's copy is what marks it as the
                            // user's own rather than a late answer.
                            rig.presses.press();
                        }
                        rig.clipboard.writeTextAsOtherOwner("the user's own copy", browserPid);
                    });
                }
            }
            if (key == 0) {
                firstKey = now;
            }
            if (key < c.answers.size()) {
                // Each answer lands at its time after the first key, whenever its own key went
                // out: with answers {0.3, 0.45, 0.6} and the second key sent 0.04 s after the
                // first, its answer is scheduled 0.41 s later, landing at 0.45. A key sent after
                // its answer time gets a delay of 0.
                rig.clock.schedule(std::max(0.0, c.answers[key] - (now - firstKey)), [&] {
                    rig.clipboard.writeTextAsOtherOwner(
                        "selected words", c.answersUnnamed ? std::nullopt : std::optional(browserPid));
                });
            }
        });

        const auto copied = service.selectionViaClipboard(browserPid, SelectionTestRig::ownPid,
                                                          std::string("TRACE001"), "test", stop.get_token());
        // A cancelled reading returns nothing, whatever answer might have come.
        EXPECT_EQ(copied, c.cancelAt ? std::nullopt : c.read);
        // Let every scheduled answer and copy land and the watch run out before looking.
        rig.clock.advance(LateCopyGuard::watchLength + 2);
        if (c.stays) {
            EXPECT_EQ(rig.clipboard.text(), c.stays);
        } else {
            EXPECT_EQ(rig.clipboard.snapshot(), userClipboard) << rig.clipboard.text().value_or("");
        }
        // Press counting runs only while a watch is running; once it has run out, nothing counts
        // presses.
        EXPECT_FALSE(rig.presses.counting()) << "counting ends with the watch";
    }
}
