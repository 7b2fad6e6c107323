/*
 * Tests how AppState runs commands that act on the selection. Ctrl+Return
 * (submitFromCommandReplaceShortcut) writes an answer over the selection through the replacer, and
 * saved commands either show their answer or replace the selection. The harness fakes the reads
 * and the scripted requests; local helpers open the panel with a chosen read result and submit
 * until idle. The rules under test are when an existing answer may be reused and when a missing
 * selection is read again, and with which options. Further rules: a saved show command waits for
 * the opening's detection, and results of a closed or reopened panel, or of an unreadable
 * selection, never start a request.
 */
#include "Vellicor/CommandBar/AppStateHarness.h"

#include <functional>
#include <gtest/gtest.h>

using namespace Vellicor;
using namespace TestSupport;
using namespace std::chrono_literals;
using Kind = FakeSelectionReads::Kind;

namespace {

// Builds a saved command with a fresh id. Shorthand and instruction are passed as written, so
// callers can test trimming and blank values.
UserCommand command(std::string shorthand, std::string instruction, CommandAction action) {
    return UserCommand{DezodiduvOdar::Uuid::generate(), std::move(shorthand), std::move(instruction), action};
}

// Submits and waits for the answer (the default script answers at once).
void submitAndWait(AppStateHarness& harness, SubmitAction action) {
    harness.state->submit(action);
    ASSERT_TRUE(harness.waitUntilIdle());
}

// Opens the panel and ends its reading, the harness's reading number index, with result.
void openWithReading(AppStateHarness& harness, std::size_t index, const SelectionResult& result) {
    // The clock's now is atomic, hence load(); the trace ID "W" tags this opening's log lines.
    harness.state->prepareForOpen("W", harness.clock.now.load());
    // index is the reading's position among all reads the harness has recorded, so waiting for
    // index+1 calls ensures this opening's read has started.
    ASSERT_TRUE(harness.reads.waitForCalls(index + 1));
    harness.reads.finish(index, result);
    ASSERT_TRUE(processEventsUntil([&] { return !harness.state->isSelectionDetectionRunning(); }));
}

// Return with an instruction over a selection that was not read: no request goes out, as the
// log says, and the panel settles.
void returnSendsNothing(AppStateHarness& harness) {
    harness.type("fix grammar");
    // A script that would answer is set, so an empty request list afterwards shows that the state
    // declined to send, not that a request hung.
    harness.requests.setDefaultScript(ScriptedRequests::answer("Fixed."));
    harness.state->submit(SubmitAction::showOutput);
    // The log line is the only sign of the refusal, so it is waited for before the idle check.
    ASSERT_TRUE(processEventsUntil(
        [&] { return harness.logger.contains("INFO Request not sent: the selection could not be read."); }));
    ASSERT_TRUE(harness.waitUntilIdle());
}

} // namespace

// Ctrl+Return writes the answer on screen over the selection only when it was produced for the
// unchanged input with the same instruction and no request runs; otherwise it asks again.
TEST(AppStateSavedCommandsTest, CtrlReturnReusesOnlyTheAnswerOfTheUnchangedInput) {
    // before sets up the state that Ctrl+Return meets; reused says whether the shown answer must
    // be written without a new request.
    struct Case {
        const char* name;
        std::function<void(AppStateHarness&)> before;
        bool reused;
    };
    const std::vector<Case> cases = {
        {"shown answer, input unchanged",
         [](AppStateHarness& h) {
             h.type("shorter");
             submitAndWait(h, SubmitAction::showOutput);
         },
         true},
        {"input edited and restored",
         [](AppStateHarness& h) {
             h.type("shorter");
             submitAndWait(h, SubmitAction::showOutput);
             // Typing back to the same text still counts as edits, so the answer no longer belongs
             // to the current input revision.
             h.type("shorte");
             h.type("shorter");
         },
         false},
        {"typed shorthand",
         [](AppStateHarness& h) {
             // An answer shown for the input "eng" is not reused.
             h.type("eng");
             submitAndWait(h, SubmitAction::showOutput);
         },
         false},
        {"failed replacement",
         [](AppStateHarness& h) {
             h.type("shorter");
             // The first replacement fails to dispatch, so the answer stays shown and may be
             // reused. Clearing the replacements afterwards leaves only Ctrl+Return's own write to
             // count.
             h.replacer->dispatches = false;
             submitAndWait(h, SubmitAction::replaceSelection);
             h.replacer->dispatches = true;
             h.replacer->replacements.clear();
         },
         true},
        {"interrupted answer",
         [](AppStateHarness& h) {
             h.type("shorter");
             // The answer is scripted as interrupted after "half", and such an answer is not
             // reused; the reset script gives the new request the full answer.
             h.requests.setDefaultScript(ScriptedRequests::answer("half", true));
             submitAndWait(h, SubmitAction::showOutput);
             h.requests.setDefaultScript(ScriptedRequests::answer("shown answer"));
         },
         false},
        {"request running",
         [](AppStateHarness& h) {
             h.type("shorter");
             submitAndWait(h, SubmitAction::showOutput);
             // With no default script the second request stays open, so a request is running when
             // Ctrl+Return comes. The script is set again so that the new request answers.
             h.requests.clearDefaultScript();
             h.state->submit(SubmitAction::showOutput);
             ASSERT_TRUE(h.requests.waitForCalls(2));
             h.requests.setDefaultScript(ScriptedRequests::answer("shown answer"));
         },
         false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        AppStateHarness harness;
        // Every case starts over the same selected text and the same scripted answer, so the
        // written replacement is the same whether it was reused or asked for again.
        harness.openWithSelection(textContext("long text"));
        harness.requests.setDefaultScript(ScriptedRequests::answer("shown answer"));
        testCase.before(harness);
        std::size_t requestsBefore = harness.requests.calls().size();

        harness.state->submitFromCommandReplaceShortcut();
        if (testCase.reused) {
            // settle lets the replacement and the close reach the main thread; no request may be
            // added meanwhile.
            harness.settle();
            EXPECT_EQ(harness.requests.calls().size(), requestsBefore);
            EXPECT_TRUE(harness.logger.contains("INFO Reusing existing response for selection replacement."));
            // Reuse is also reported on the Selection.replaceDispatched signal.
            EXPECT_EQ(harness.onlySignal("Selection.replaceDispatched").at("reusedExistingResponse"), "true");
        } else {
            ASSERT_TRUE(harness.requests.waitForCalls(requestsBefore + 1));
            // The new replace request is not streamed, unlike a show request.
            EXPECT_FALSE(harness.requests.calls().back().streamed);
            EXPECT_FALSE(harness.logger.contains("Reusing existing response"));
        }
        // In both branches the panel asks to close after exactly one replacement of "long text"
        // with "shown answer".
        ASSERT_TRUE(processEventsUntil([&] { return harness.closeRequests == 1; }));
        ASSERT_EQ(harness.replacer->replacements.size(), 1u);
        EXPECT_EQ(harness.replacer->replacements[0].first.selectedText, "long text");
        EXPECT_EQ(harness.replacer->replacements[0].second, "shown answer");
    }
}

TEST(AppStateSavedCommandsTest, CtrlReturnWithoutSelectionReadsItAgainFirst) {
    AppStateHarness harness;
    harness.openWithSelection(std::nullopt);
    harness.type("a title");
    harness.requests.setDefaultScript(ScriptedRequests::answer("A Title"));

    harness.state->submitFromCommandReplaceShortcut();
    // With no selection, Ctrl+Return first starts a second read. It is an accessibility read of
    // the default host (4242) with no trace ID and no clipboard fallback.
    ASSERT_TRUE(harness.reads.waitForCalls(2));
    auto reread = harness.reads.calls()[1];
    EXPECT_EQ(reread.kind, Kind::accessibility);
    EXPECT_EQ(reread.targetPid, 4242);
    EXPECT_FALSE(reread.allowClipboardFallback);
    EXPECT_EQ(reread.restorePid, AppStateHarness::ownPid);
    EXPECT_EQ(reread.traceID, std::nullopt);
    EXPECT_TRUE(reread.allowInsertionContext);
    // settle(1) leaves that read running; no request may start before it ends.
    harness.settle(1);
    EXPECT_TRUE(harness.requests.calls().empty());

    // Nothing found: the replace request goes out anyway and its answer is shown.
    harness.reads.finish(1, permissionMissing());
    ASSERT_TRUE(processEventsUntil([&] { return harness.requests.calls().size() == 1; }));
    ASSERT_TRUE(harness.waitUntilIdle());
    // With nothing to replace, the answer is shown in the panel and the status stays empty.
    EXPECT_EQ(harness.state->responseText(), "A Title");
    EXPECT_EQ(harness.state->statusMessage(), "");
    // The signal still records the action as replace_selection.
    EXPECT_EQ(harness.onlySignal("Query.submitted").at("action"), "replace_selection");
}

// The copy was not tried (the clipboard's owner did not hand over what it holds): what is
// selected is unknown, so Return sends nothing rather than the instruction alone.
TEST(AppStateSavedCommandsTest, ASelectionLeftUncopiedIsNeverSentAlone) {
    SelectionResult leftAlone;
    leftAlone.clipboardLeftAlone = true;
    const char* status = "The selection could not be copied without risking the clipboard.";
    AppStateHarness harness;
    // Passing the number of reads so far makes openWithReading finish this opening's own read.
    ASSERT_NO_FATAL_FAILURE(openWithReading(harness, harness.reads.calls().size(), leftAlone));
    EXPECT_EQ(harness.state->statusMessage(), status);

    ASSERT_NO_FATAL_FAILURE(returnSendsNothing(harness));
    EXPECT_TRUE(harness.requests.calls().empty());
    // The status set at the opening survives Return.
    EXPECT_EQ(harness.state->statusMessage(), status);
}

// A selection the target shows but that could not be read: the panel says so at the opening,
// and neither Return nor Ctrl+Return (reading it again) sends the instruction alone as if nothing
// were selected, nor writes anything.
TEST(AppStateSavedCommandsTest, AnUnreadSelectionIsNeverSentAloneOrReplaced) {
    const SelectionResult notWhole{std::nullopt, false, true};
    AppStateHarness harness;
    // before is the count of reads before this opening. The opening's read has index before, and
    // the Ctrl+Return re-read has index before+1.
    const std::size_t before = harness.reads.calls().size();
    ASSERT_NO_FATAL_FAILURE(openWithReading(harness, before, notWhole));
    EXPECT_FALSE(harness.state->hasSelection());
    EXPECT_EQ(harness.state->statusMessage(), "The selection could not be read.");

    ASSERT_NO_FATAL_FAILURE(returnSendsNothing(harness));
    EXPECT_EQ(harness.state->statusMessage(), "The selection could not be read.");

    // Ctrl+Return re-reads; finding the selection unreadable again, it sends nothing, writes
    // nothing and keeps the panel open.
    harness.state->submitFromCommandReplaceShortcut();
    ASSERT_TRUE(harness.reads.waitForCalls(before + 2));
    harness.reads.finish(before + 1, notWhole);
    harness.settle();
    ASSERT_TRUE(harness.waitUntilIdle());
    EXPECT_TRUE(harness.requests.calls().empty());
    EXPECT_TRUE(harness.replacer->replacements.empty());
    EXPECT_EQ(harness.closeRequests, 0);
    EXPECT_EQ(harness.state->statusMessage(), "The selection could not be read.");
}

// A re-read belongs to the opening that started it: after the panel closed or reopened its
// result is dropped and no request starts.
TEST(AppStateSavedCommandsTest, ARereadOfAClosedOpeningIsDropped) {
    for (bool reopen : {false, true}) {
        SCOPED_TRACE(reopen ? "reopened" : "closed");
        AppStateHarness harness;
        harness.openWithSelection(std::nullopt);
        harness.type("a title");
        harness.state->submitFromCommandReplaceShortcut();
        ASSERT_TRUE(harness.reads.waitForCalls(2));

        if (reopen) {
            // A new opening and an outside-click close both cancel the pending re-read (read 1).
            harness.state->prepareForOpen("AGAIN", harness.clock.now);
        } else {
            harness.state->handleEscape(UsageSessionEndReason::outsideClick);
        }
        ASSERT_TRUE(harness.reads.waitForCancellation(1));
        // The cancelled re-read is finished with a selection, which must not be applied.
        harness.reads.finish(1, found(textContext("old selection")));
        // Input typed afterwards gives a late result something to submit; no request may go out.
        harness.type("typed after reopening");
        // After a reopen, the new opening's own read is still running, so one worker is left.
        harness.settle(reopen ? 1 : 0);

        EXPECT_TRUE(harness.requests.calls().empty());
        EXPECT_FALSE(harness.state->hasSelection());
        EXPECT_TRUE(harness.replacer->replacements.empty());
    }
}

TEST(AppStateSavedCommandsTest, ASavedShowCommandWaitsForDetection) {
    AppStateHarness harness;
    harness.requests.setDefaultScript(ScriptedRequests::answer("Good morning"));
    harness.state->prepareForOpen("S", harness.clock.now);
    ASSERT_TRUE(harness.reads.waitForCalls(1));

    // Shorthand and instruction carry surrounding whitespace. The input gets the trimmed
    // shorthand, and the request later gets the trimmed instruction.
    harness.state->executeSavedCommandShortcut(
        command(" eng ", " translate to English\n", CommandAction::showOutput));
    EXPECT_EQ(harness.state->inputText(), "eng");
    // Setting the shorthand into the input is one revision.
    EXPECT_EQ(harness.state->inputRevision(), 1);
    EXPECT_TRUE(harness.state->isSavedCommandWaiting());
    // settle(1) leaves only the opening's read running, and the waiting command must send nothing
    // yet.
    harness.settle(1);
    EXPECT_TRUE(harness.requests.calls().empty());

    harness.reads.finish(0, found(textContext("Guten Morgen")));
    // Once detection ends, the command is submitted with the found text; it is streamed because it
    // shows its output.
    ASSERT_TRUE(processEventsUntil([&] { return harness.requests.calls().size() == 1; }));
    ASSERT_TRUE(harness.waitUntilIdle());
    auto call = harness.requests.calls()[0];
    EXPECT_EQ(call.instruction, "translate to English");
    EXPECT_EQ(call.selectedText, "Guten Morgen");
    EXPECT_TRUE(call.streamed);
    EXPECT_EQ(harness.state->responseText(), "Good morning");
    EXPECT_EQ(harness.onlySignal("Query.submitted").at("usesSavedCommand"), "true");
    auto lines = harness.logger.lines();
    // The waiting line is logged exactly once for this wait.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "INFO Saved command waiting for selection detection before submission."),
              1);
}

// Saved commands on a terminal: a show command waits for the copy of the opening; a replace
// command without a selection reads again with the copy allowed.
TEST(AppStateSavedCommandsTest, OnATerminalSavedCommandsReadThroughTheCopy) {
    constexpr std::int32_t terminalPid = 6161;
    AppStateHarness harness;
    harness.frontmost->pid = terminalPid;
    harness.classifier->terminalPids = {terminalPid};
    harness.requests.setDefaultScript(ScriptedRequests::answer("Good morning"));

    EXPECT_TRUE(harness.state->prepareForOpen("S", harness.clock.now));
    ASSERT_TRUE(harness.reads.waitForCalls(2));
    // Issued while both of the opening's reads are pending, so the show command waits.
    harness.state->executeSavedCommandShortcut(
        command("eng", "translate to English", CommandAction::showOutput));
    EXPECT_TRUE(harness.state->isSavedCommandWaiting());
    auto calls = harness.reads.calls();
    const std::size_t copy = calls[0].kind == Kind::clipboardOnly ? 0 : 1;
    // The accessibility read finds nothing first; the command keeps waiting and uses the copy's
    // text once the copy ends.
    harness.reads.finish(1 - copy, nothingFound());
    harness.reads.finish(copy, found(textContext("Guten Morgen", terminalPid, std::nullopt)));
    ASSERT_TRUE(processEventsUntil([&] { return harness.requests.calls().size() == 1; }));
    EXPECT_EQ(harness.requests.calls()[0].selectedText, "Guten Morgen");
    ASSERT_TRUE(harness.waitUntilIdle());

    // A second opening (reads 2 and 3) ends with nothing found before the replace command is
    // issued.
    harness.state->prepareForOpen("R", harness.clock.now);
    ASSERT_TRUE(harness.reads.waitForCalls(4));
    harness.reads.finish(2, nothingFound());
    harness.reads.finish(3, nothingFound());
    ASSERT_TRUE(processEventsUntil([&] { return !harness.state->isSelectionDetectionRunning(); }));
    harness.state->executeSavedCommandShortcut(
        command("gram", "fix grammar", CommandAction::replaceSelection));
    // A replace command without a selection re-reads. Over a terminal this re-read allows the
    // clipboard fallback, unlike the default host in the Ctrl+Return test.
    ASSERT_TRUE(harness.reads.waitForCalls(5));
    auto reread = harness.reads.calls()[4];
    EXPECT_EQ(reread.kind, Kind::accessibility);
    EXPECT_EQ(reread.targetPid, terminalPid);
    EXPECT_TRUE(reread.allowClipboardFallback);
}

TEST(AppStateSavedCommandsTest, AWaitingSavedCommandIsDropped) {
    struct Case {
        const char* name;
        std::function<void(AppStateHarness&)> interrupt;
        std::size_t requestsAfter; // Return sends its own request
    };
    // Each interrupt comes after the command starts waiting and before detection ends. Only Return
    // and another command send a request of their own.
    const std::vector<Case> cases = {
        {"by an edit", [](AppStateHarness& h) { h.type("engx"); }, 0},
        {"by Return",
         [](AppStateHarness& h) {
             h.state->inputChanged("hello", InputChangeSource::programmatic);
             h.state->submit(SubmitAction::showOutput);
         },
         1},
        {"by Escape", [](AppStateHarness& h) { h.state->handleEscape(UsageSessionEndReason::escapeKey); }, 0},
        {"by the panel's hide",
         [](AppStateHarness& h) {
             h.state->cancelPendingSavedCommandSubmit();
             h.state->cancelActiveSubmitRequest(true);
         },
         0},
        {"by another command",
         [](AppStateHarness& h) {
             // The new command replaces the waiting one and, issued before detection ends, sends
             // its request only after detection.
             h.state->executeSavedCommandShortcut(command("sum", "summarise", CommandAction::showOutput));
         },
         1},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        AppStateHarness harness;
        harness.requests.setDefaultScript(ScriptedRequests::answer("answer"));
        harness.state->prepareForOpen("S", harness.clock.now);
        ASSERT_TRUE(harness.reads.waitForCalls(1));
        harness.state->executeSavedCommandShortcut(
            command("eng", "translate to English", CommandAction::showOutput));
        testCase.interrupt(harness);
        // Detection ends only now, which is when a still-waiting command would submit.
        harness.reads.finish(0, found(textContext("Guten Morgen")));
        // A request that is due is waited for, however slowly the workers run; then nothing
        // more may follow once every worker has ended.
        if (testCase.requestsAfter > 0) {
            ASSERT_TRUE(harness.requests.waitForCalls(testCase.requestsAfter));
            ASSERT_TRUE(harness.waitUntilIdle());
        }
        harness.settle();

        auto calls = harness.requests.calls();
        EXPECT_EQ(calls.size(), testCase.requestsAfter);
        // No request may carry the dropped command's instruction.
        for (const auto& call : calls) {
            EXPECT_NE(call.instruction, "translate to English");
        }
    }
}

TEST(AppStateSavedCommandsTest, ASavedShowCommandAfterDetectionSubmitsAtOnce) {
    AppStateHarness harness;
    harness.requests.setDefaultScript(ScriptedRequests::answer("answer"));
    harness.openWithSelection(textContext("Guten Morgen"));
    harness.state->executeSavedCommandShortcut(
        command("eng", "translate to English", CommandAction::showOutput));
    // Detection has already ended, so the command submits at once: loading is true before any
    // events are pumped.
    EXPECT_TRUE(harness.state->isLoading());
    EXPECT_FALSE(harness.state->isSavedCommandWaiting());
    ASSERT_TRUE(harness.requests.waitForCalls(1));
    EXPECT_FALSE(harness.logger.contains("Saved command waiting"));
}

// A saved replace command re-reads the selection at once, while the opening's own detection
// still runs, and writes its answer over what it found.
TEST(AppStateSavedCommandsTest, ASavedReplaceCommandRereadsAndReplaces) {
    AppStateHarness harness;
    harness.requests.setDefaultScript(ScriptedRequests::answer("Fixed text."));
    harness.state->prepareForOpen("R", harness.clock.now);
    ASSERT_TRUE(harness.reads.waitForCalls(1));

    // Read 0, the opening's detection, is still unfinished when the command starts its own re-read
    // (read 1).
    harness.state->executeSavedCommandShortcut(
        command("gram", "fix grammar", CommandAction::replaceSelection));
    EXPECT_EQ(harness.state->inputText(), "gram");
    ASSERT_TRUE(harness.reads.waitForCalls(2));
    harness.reads.finish(1, found(textContext("fixd txt")));
    // The answer is written over the re-read text and the panel asks to close, although read 0 is
    // never finished.
    ASSERT_TRUE(processEventsUntil([&] { return harness.closeRequests == 1; }));

    auto call = harness.requests.calls().at(0);
    EXPECT_EQ(call.instruction, "fix grammar");
    EXPECT_EQ(call.selectedText, "fixd txt");
    ASSERT_EQ(harness.replacer->replacements.size(), 1u);
    EXPECT_EQ(harness.replacer->replacements[0].second, "Fixed text.");
    EXPECT_EQ(harness.onlySignal("Query.submitted").at("usesSavedCommand"), "true");
}

TEST(AppStateSavedCommandsTest, ACommandThatIsNotExecutableChangesNothing) {
    AppStateHarness harness;
    harness.openWithSelection(textContext("text"));
    harness.type("kept");
    // A blank instruction, then a blank shorthand: neither command touches the input, starts a
    // request or waits.
    harness.state->executeSavedCommandShortcut(command("eng", "  \n", CommandAction::showOutput));
    harness.state->executeSavedCommandShortcut(command(" ", "translate", CommandAction::replaceSelection));
    EXPECT_EQ(harness.state->inputText(), "kept");
    EXPECT_FALSE(harness.state->isLoading());
    EXPECT_FALSE(harness.state->isSavedCommandWaiting());
}

// After a failed replacement the panel has the keyboard, so the frontmost application is this
// one. A saved command's shortcut from there reads the application the panel was opened over and
// runs on its selection; once the panel has closed, by Escape or by its hide, an opening reads
// whatever is frontmost.
TEST(AppStateSavedCommandsTest, ASavedCommandOverThePanelReadsTheApplicationItWasOpenedOver) {
    struct Case {
        const char* name;
        std::function<void(AppStateHarness&)> close;
    };
    const std::vector<Case> cases = {
        {"Escape", [](AppStateHarness& h) { h.state->handleEscape(UsageSessionEndReason::escapeKey); }},
        {"the panel's hide",
         [](AppStateHarness& h) {
             h.state->cancelPendingSavedCommandSubmit();
             h.state->cancelActiveSubmitRequest(true);
         }},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        AppStateHarness harness;
        harness.requests.setDefaultScript(ScriptedRequests::answer("the answer"));
        harness.openWithSelection(textContext("Guten Morgen"));
        harness.type("fix");
        // The replacement fails, leaving the panel open with its status.
        harness.replacer->dispatches = false;
        harness.state->submitFromCommandReplaceShortcut();
        ASSERT_TRUE(harness.waitUntilIdle());
        ASSERT_EQ(harness.state->statusMessage(), "Couldn't replace the selection.");
        harness.frontmost->pid = AppStateHarness::ownPid; // the panel took the keyboard back

        // The two rounds show that the remembered target holds across repeated openings over the
        // panel.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            const std::size_t reads = harness.reads.calls().size();
            const std::size_t requests = harness.requests.calls().size();
            harness.openWithSelection(textContext("Guten Abend"));
            // The opening reads 4242, the process the panel was first opened over, not this
            // process, which is now frontmost.
            EXPECT_EQ(harness.reads.calls().at(reads).targetPid, 4242);
            harness.state->executeSavedCommandShortcut(
                command("eng", "translate to English", CommandAction::showOutput));
            ASSERT_TRUE(harness.requests.waitForCalls(requests + 1));
            EXPECT_EQ(harness.requests.calls().back().selectedText, "Guten Abend");
            ASSERT_TRUE(harness.waitUntilIdle());
        }

        // Closing, by either path, forgets that target.
        testCase.close(harness);
        const std::size_t reads = harness.reads.calls().size();
        harness.openWithSelection(std::nullopt);
        // The next opening reads whatever is frontmost, here this process itself.
        EXPECT_EQ(harness.reads.calls().at(reads).targetPid, AppStateHarness::ownPid);
    }
}
