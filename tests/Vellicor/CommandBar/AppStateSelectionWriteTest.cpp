// The answer written over the selection off the GUI thread: the panel takes input meanwhile, no
// second submission starts over the write, and its outcome reaches only the opening that asked.
#include "Support/QtTestApplication.h"
#include "Vellicor/CommandBar/AppStateHarness.h"

#include <gtest/gtest.h>

using namespace Vellicor;
using namespace TestSupport;

namespace {

// Opens over "teh cat" and asks for "fix" to be written over it, by a request (Ctrl+Return) or
// with the answer already on screen (Return, then Ctrl+Return); the write is held.
void startHeldWrite(AppStateHarness& harness, bool reused) {
    harness.replacer->holdsOutcomes = true;
    harness.openAndAskForAFix(reused);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    harness.state->submitFromCommandReplaceShortcut();
    ASSERT_TRUE(processEventsUntil([&] { return harness.replacer->replacements.size() == 1; }));
    harness.settle();
}

} // namespace

TEST(AppStateSelectionWriteTest, WhileTheAnswerIsWrittenThePanelTakesInputButNoSecondSubmission) {
    for (bool reused : {false, true}) {
        SCOPED_TRACE(reused ? "reused answer" : "request");
        AppStateHarness harness;
        harness.analytics->beginUsageSession("keyboard_shortcut", false);
        startHeldWrite(harness, reused);
        EXPECT_TRUE(harness.state->isWritingSelection());
        EXPECT_TRUE(harness.state->isLoading());

        harness.type("fix it");
        EXPECT_EQ(harness.state->inputText(), "fix it");
        harness.state->submitFromCommandReplaceShortcut();
        harness.state->submit(SubmitAction::showOutput);
        harness.state->submit(SubmitAction::replaceSelection);
        harness.settle();
        EXPECT_EQ(harness.replacer->replacements.size(), 1u);
        EXPECT_EQ(harness.requests.calls().size(), 1u);
        EXPECT_EQ(harness.reads.calls().size(), 1u); // no second read either
        EXPECT_TRUE(harness.state->isLoading());
        EXPECT_TRUE(harness.logger.contains(
            "INFO Submission refused: the answer is still being written over the selection."));

        harness.replacer->finishHeld(0, true);
        EXPECT_FALSE(harness.state->isWritingSelection());
        EXPECT_FALSE(harness.state->isLoading());
        EXPECT_EQ(harness.closeRequests, 1);
        EXPECT_EQ(harness.onlySignal("UsageSession.ended").at("endReason"), "replaced_selection");
        EXPECT_EQ(harness.onlySignal("Selection.replaceDispatched").at("reusedExistingResponse"),
                  reused ? "true" : "false");
    }
}

// Escape closes the panel at once and asks the write to stop (a paste whose key went out still
// lands); what the write comes to is counted, but told to no panel.
TEST(AppStateSelectionWriteTest, EscapeDuringTheWriteClosesThePanelAndItsOutcomeIsNotShown) {
    for (bool written : {true, false}) {
        SCOPED_TRACE(written ? "written" : "not written");
        AppStateHarness harness;
        harness.analytics->beginUsageSession("keyboard_shortcut", false);
        startHeldWrite(harness, false);
        const int activations = harness.activationRequests;

        harness.state->handleEscape(UsageSessionEndReason::escapeKey);
        EXPECT_EQ(harness.closeRequests, 1);
        EXPECT_TRUE(harness.replacer->stops.at(0).stop_requested());
        EXPECT_FALSE(harness.state->isLoading());

        harness.replacer->finishHeld(0, written);
        EXPECT_FALSE(harness.state->isWritingSelection());
        EXPECT_EQ(harness.closeRequests, 1);
        EXPECT_EQ(harness.activationRequests, activations);
        EXPECT_EQ(harness.state->statusMessage(), "");
        EXPECT_EQ(harness.state->responseText(), "");
        EXPECT_EQ(harness.onlySignal("UsageSession.ended").at("endReason"), "escape_key");
        EXPECT_EQ(harness.count(written ? "Selection.replaceDispatched" : "Selection.replaceFailed"), 1u);
    }
}

// What waits for the write runs once its outcome is applied, in the order asked; the outcome of
// a write whose opening is gone is not shown on the next one.
TEST(AppStateSelectionWriteTest, WorkWaitingForTheWriteRunsAfterItsOutcome) {
    AppStateHarness harness;
    startHeldWrite(harness, false);
    std::vector<std::string> ran;
    harness.state->runAfterSelectionWrite([&] {
        ran.push_back("opening");
        EXPECT_FALSE(harness.state->isWritingSelection());
        harness.state->prepareForOpen("T2", harness.clock.now.load());
    });
    harness.state->runAfterSelectionWrite([&] { ran.push_back("command"); });
    harness.state->handleEscape(UsageSessionEndReason::escapeKey);
    EXPECT_TRUE(ran.empty());

    harness.replacer->finishHeld(0, false);
    EXPECT_EQ(ran, (std::vector<std::string>{"opening", "command"}));
    ASSERT_TRUE(harness.reads.waitForCalls(2));
    EXPECT_EQ(harness.state->statusMessage(), "");
    EXPECT_EQ(harness.state->responseText(), "");
    harness.state->runAfterSelectionWrite([&] { ran.push_back("at once"); });
    EXPECT_EQ(ran.back(), "at once");
}
