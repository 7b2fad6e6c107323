/*
 * Checks the decision made when the program quits while holding the clipboard. A fake desktop is
 * set up with ownership, a running clipboard manager and its answer, and whether a keeper process
 * can start, and then handOverClipboardOnQuit runs once against it. A parameterised table covers
 * the combinations and checks the outcome, whether the manager was asked and what the keeper
 * received. Two further tests cover an empty clipboard and the one-line log text, which gives
 * counts and sizes but never the contents.
 */
#include "Platform/Clipboard/ClipboardHandover.h"

#include "Platform/Clipboard/FakeClipboardHandoverDesktop.h"

#include <gtest/gtest.h>

namespace {

using Platform::ClipboardHandoverResult;
using Platform::FakeClipboardHandoverDesktop;
using Outcome = ClipboardHandoverResult::Outcome;
using ManagerAnswer = FakeClipboardHandoverDesktop::ManagerAnswer;

// Three formats of 2, 3 and 5 bytes, so an owned clipboard reports 3 formats and 10 bytes.
Platform::ClipboardSnapshot userClipboard() {
    return {{{{"text/plain;charset=utf-8", {'h', 'i'}},
              {"text/html", {'<', 'b', '>'}},
              {"image/png", {0x89, 'P', 'N', 'G', 0x00}}}}};
}

// One row of the decision table: the first four flags set up the desktop, and the last three
// fields give the expected result.
struct Case {
    const char* name;
    bool owns;
    bool managerRuns;
    ManagerAnswer managerAnswer;
    bool keeperStarts;
    Outcome outcome;
    bool askedManager;
    bool keeperGotTheFormats;
};

class ClipboardHandoverDecision : public ::testing::TestWithParam<Case> {};

TEST_P(ClipboardHandoverDecision, GoesToTheManagerOrTheKeeperOnlyWhileTheClipboardIsOurs) {
    const Case& c = GetParam();
    FakeClipboardHandoverDesktop desktop;
    desktop.owns = c.owns;
    desktop.managerRuns = c.managerRuns;
    desktop.managerAnswer = c.managerAnswer;
    desktop.keeperStarts = c.keeperStarts;
    desktop.snapshot = userClipboard();

    const ClipboardHandoverResult result = Platform::handOverClipboardOnQuit(desktop);

    EXPECT_EQ(result.outcome, c.outcome);
    // The manager is asked at most once, and only where the row says so; otherwise saveRequests
    // stays zero.
    EXPECT_EQ(desktop.saveRequests, c.askedManager ? 1 : 0);
    // The keeper receives the snapshot's first and only item, and the fake reports its pid as
    // 4242; without a keeper the pid stays 0.
    if (c.keeperGotTheFormats) {
        ASSERT_TRUE(desktop.keptFormats);
        EXPECT_EQ(*desktop.keptFormats, userClipboard().items.front());
        EXPECT_EQ(result.keeperPid, 4242);
    } else {
        EXPECT_EQ(result.keeperPid, 0);
    }
    // When the manager saves, it holds the same item and no keeper is started alongside it.
    if (c.outcome == Outcome::savedByManager) {
        EXPECT_EQ(desktop.managerCopy, userClipboard().items.front());
        EXPECT_FALSE(desktop.keptFormats) << "the manager has it: no keeper";
    }
    // Counts are reported whenever the clipboard is ours, also when it ends up kept or lost.
    if (c.owns) {
        EXPECT_EQ(result.formats, 3u);
        EXPECT_EQ(result.bytes, 10u);
    }
}

// The silent-take row expects notOwned: the manager was asked and then held the clipboard without
// answering, so neither a save nor a keeper follows.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClipboardHandoverDecision,
    ::testing::Values(
        Case{"NotOursNoManager", false, false, ManagerAnswer::saves, true, Outcome::notOwned, false, false},
        Case{"NotOursWithManager", false, true, ManagerAnswer::saves, true, Outcome::notOwned, false, false},
        Case{"OursManagerSaves", true, true, ManagerAnswer::saves, true, Outcome::savedByManager, true,
             false},
        Case{"OursNoManager", true, false, ManagerAnswer::saves, true, Outcome::keptByKeeper, false, true},
        Case{"OursManagerRefuses", true, true, ManagerAnswer::refuses, true, Outcome::keptByKeeper, true,
             true},
        Case{"OursManagerTakesItSilently", true, true, ManagerAnswer::takesWithoutAnswering, true,
             Outcome::notOwned, true, false},
        Case{"OursNoManagerNoKeeper", true, false, ManagerAnswer::saves, false, Outcome::lost, false, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The clipboard is owned but no snapshot is set, so the outcome is empty and neither the manager
// nor a keeper is involved.
TEST(ClipboardHandoverTest, AClipboardOfOursWithNothingOnItStartsNothing) {
    FakeClipboardHandoverDesktop desktop;
    desktop.owns = true;
    desktop.managerRuns = true;
    EXPECT_EQ(Platform::handOverClipboardOnQuit(desktop).outcome, Outcome::empty);
    EXPECT_EQ(desktop.saveRequests, 0);
    EXPECT_FALSE(desktop.keptFormats);
}

TEST(ClipboardHandoverTest, TheLogLineNamesWhatHappenedAndNeverTheContents) {
    FakeClipboardHandoverDesktop desktop;
    desktop.owns = true;
    desktop.managerRuns = true;
    desktop.managerAnswer = ManagerAnswer::refuses;
    // A six-byte text snapshot; the expected lines give its size but never the text itself.
    desktop.snapshot = {{{{"text/plain;charset=utf-8", {'s', 'e', 'c', 'r', 'e', 't'}}}}};
    const std::string line = Platform::describe(Platform::handOverClipboardOnQuit(desktop));
    EXPECT_EQ(line, "Clipboard on quit: kept by vellicor-clipboard-keeper pid 4242 (1 formats, 6 bytes); the "
                    "clipboard manager did not take it: it refused.");

    desktop.owns = true;
    desktop.managerRuns = false;
    desktop.keeperStarts = false;
    EXPECT_EQ(Platform::describe(Platform::handOverClipboardOnQuit(desktop)),
              "Clipboard on quit: lost (1 formats, 6 bytes); the keeper did not take it: no display.");

    desktop.owns = true;
    desktop.managerRuns = true;
    desktop.managerAnswer = ManagerAnswer::saves;
    EXPECT_EQ(Platform::describe(Platform::handOverClipboardOnQuit(desktop)),
              "Clipboard on quit: handed to the clipboard manager (1 formats, 6 bytes).");
    // owns is not reset before this call, so the expected line shows that the previous save left
    // the fake no longer owning the clipboard.
    EXPECT_EQ(Platform::describe(Platform::handOverClipboardOnQuit(desktop)),
              "Clipboard on quit: owned by another program; left as it is.");
}

} // namespace
