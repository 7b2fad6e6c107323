/*
 * Tests how AppState opens the panel. prepareForOpen starts one accessibility read over an
 * ordinary host, or a race between an accessibility read and a clipboard copy over a browser or
 * terminal host. The outcome fills the selection, its preview, the status line and the timing log
 * lines. Every test drives the state through AppStateHarness: it finishes the fake reads and
 * requests by hand and pumps Qt events until the main thread has applied what the workers handed
 * back. Results belong to the opening that started them, so Escape or a new opening drops an older
 * read's outcome, cancels a running request and resets the input and its revision count.
 */
#include "Vellicor/CommandBar/AppStateHarness.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace Vellicor;
using namespace TestSupport;
using namespace std::chrono_literals;
using Kind = FakeSelectionReads::Kind;

namespace {

// Pid the browser and browser-race tests mark as a browser through the fake classifier. It differs
// from the default host (4242) that the plain tests read, so the race path is taken only where a
// test sets it.
constexpr std::int32_t browserPid = 5151;

// Returns every logged line that contains fragment, in log order. Tests count these lines to check
// how often an event was logged for a trace ID or a source.
std::vector<std::string> linesContaining(const RecordingLogger& logger, const std::string& fragment) {
    std::vector<std::string> found;
    for (const auto& line : logger.lines()) {
        if (line.find(fragment) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

} // namespace

TEST(AppStateOpeningTest, SingleReadFillsThePreviewAndWritesTheTimingLines) {
    AppStateHarness harness;
    AppState& state = *harness.state;
    // Both tokens are captured so the test can tell whether the opening changed them: the open
    // token must change, while the focus token must stay for a non-browser host.
    QString openToken = state.openToken();
    QString focusToken = state.focusToken();
    // Set to a non-default value so that prepareForOpen's reset of the height to 22 is visible.
    state.setInputContentHeight(80);
    std::uint64_t start = harness.clock.now;

    // Over an ordinary host prepareForOpen returns false and starts a single accessibility read.
    // The browser and terminal tests below see true, with two reads.
    EXPECT_FALSE(state.prepareForOpen("TR4CE001", start));
    EXPECT_NE(state.openToken(), openToken);
    EXPECT_EQ(state.inputContentHeight(), 22);
    // The read runs on a worker, so the test waits until the fake has recorded the call before it
    // inspects the arguments.
    ASSERT_TRUE(harness.reads.waitForCalls(1));
    auto call = harness.reads.calls()[0];
    EXPECT_EQ(call.kind, Kind::accessibility);
    EXPECT_EQ(call.targetPid, 4242);
    EXPECT_FALSE(call.allowClipboardFallback);
    EXPECT_EQ(call.restorePid, AppStateHarness::ownPid);
    EXPECT_EQ(call.traceID, "TR4CE001");
    EXPECT_TRUE(call.allowInsertionContext);

    // The clock steps fix the elapsed values in the log: 7ms when the panel is shown, 7+35=42ms
    // when the read's outcome arrives, and 42+3=45ms at focus.
    harness.clock.advance(7ms);
    state.logPanelShown(false);
    harness.clock.advance(35ms);
    // textLen counts the UTF-16 units of the whole untrimmed text. Two spaces, "Grüße aus Wien"
    // (14), a space, the newline and " second line" (12) give 30. The preview keeps only the
    // trimmed first line and adds an ellipsis.
    harness.reads.finish(0, found(textContext("  Grüße aus Wien \n second line", 4242)));
    // The outcome is applied on the main thread, so events are pumped until hasSelection turns
    // true.
    ASSERT_TRUE(processEventsUntil([&] { return state.hasSelection(); }));
    harness.clock.advance(3ms);
    state.logPanelFocused();

    EXPECT_EQ(state.selectedTextPreview(), QString::fromUtf8("Grüße aus Wien…"));
    EXPECT_EQ(state.statusMessage(), "");
    EXPECT_EQ(harness.activationRequests, 0); // such a panel took focus when it was shown
    EXPECT_EQ(state.focusToken(), focusToken);
    EXPECT_EQ(harness.logger.lines(),
              (std::vector<std::string>{
                  "INFO Panel open [TR4CE001] shown activated=false elapsed=7ms",
                  "INFO Selection detect [TR4CE001] first-pass hasSelection=true textLen=30 "
                  "needsPermission=false elapsed=42ms",
                  "INFO Panel open [TR4CE001] selection-shown source=first-pass textLen=30 elapsed=42ms",
                  "INFO Panel open [TR4CE001] focused elapsed=45ms",
              }));

    // A clock reading before the start counts as 0.
    harness.clock.now = start - 1'000'000'000;
    // The activated flag is logged as passed in, alongside the clamped elapsed time.
    state.logPanelShown(true);
    EXPECT_EQ(harness.logger.lines().back(), "INFO Panel open [TR4CE001] shown activated=true elapsed=0ms");
}

// Each case opens over the default host and checks hasSelection and the preview derived from the
// read's text.
TEST(AppStateOpeningTest, PreviewsAndNormalisesWhatTheReadFound) {
    struct Case {
        const char* name;
        std::optional<SelectionContext> context;
        bool hasSelection;
        std::optional<QString> preview;
    };
    // The cases fix these preview rules. Surrounding whitespace is trimmed. Only the first
    // non-blank line is kept, with an ellipsis when more lines follow, and a line separator
    // character also ends a line. Empty text at a caret position still counts as a selection,
    // shown as "<nothing selected>". Blank text with a range counts as a selection without a
    // preview. Blank copied text (no range) or no context at all counts as no selection.
    const std::vector<Case> cases = {
        {"one line", textContext("  hello  "), true, QString("hello")},
        {"two lines", textContext("\n first \r\n second \n"), true, QString::fromUtf8("first…")},
        {"line separator",
         textContext("a\xE2\x80\xA8"
                     "b"),
         true, QString::fromUtf8("a…")},
        {"insertion point", textContext("", 4242, TextRange{3, 0}), true, QString("<nothing selected>")},
        {"blank with range", textContext(" \n ", 4242, TextRange{0, 3}), true, std::nullopt},
        {"blank copied text", textContext(" \n\t ", 4242, std::nullopt), false, std::nullopt},
        {"copied text", textContext("copied", 4242, std::nullopt), true, QString("copied")},
        {"nothing", std::nullopt, false, std::nullopt},
    };
    // One harness serves every case. Each openWithSelection is a fresh opening, and clearing the
    // log confines the selection-shown count to the current case.
    AppStateHarness harness;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        harness.logger.clear();
        harness.openWithSelection(testCase.context);
        EXPECT_EQ(harness.state->hasSelection(), testCase.hasSelection);
        EXPECT_EQ(harness.state->selectedTextPreview(), testCase.preview);
        // The "selection-shown" line comes only with a preview.
        EXPECT_EQ(linesContaining(harness.logger, "selection-shown").size(), testCase.preview ? 1u : 0u);
    }
}

// The browser race: both reads start at once, the first that finds a selection wins and the
// other is cancelled; with no winner the first to arrive decides.
TEST(AppStateOpeningTest, BrowserRaceOrderings) {
    // A read the test finishes, and the result it finishes with.
    struct Step {
        Kind kind;
        SelectionResult result;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps; // reads the test finishes, in order; a loser ends by cancellation
        std::string source;
        bool hasSelection;
        bool needsPermission;
        std::string status = {};
    };
    // A result with no context whose last field is set; the panel reports it as a selection that
    // could not be read.
    const SelectionResult selectionUnread{std::nullopt, false, true};
    // Only clipboardLeftAlone is set: the copy was not attempted, and the panel says why in its
    // status.
    SelectionResult leftAlone;
    leftAlone.clipboardLeftAlone = true;
    const char* leftAloneStatus = "The selection could not be copied without risking the clipboard.";
    const std::vector<Case> cases = {
        {"copy first",
         {{Kind::clipboardOnly, found(textContext("copied", browserPid, std::nullopt))}},
         "clipboard",
         true,
         false},
        {"accessibility first",
         {{Kind::accessibility, found(textContext("read", browserPid))}},
         "ax",
         true,
         false},
        {"empty accessibility, then copy",
         {{Kind::accessibility, nothingFound()},
          {Kind::clipboardOnly, found(textContext("copied", browserPid, std::nullopt))}},
         "clipboard",
         true,
         false},
        {"both empty",
         {{Kind::clipboardOnly, nothingFound()}, {Kind::accessibility, nothingFound()}},
         "clipboard",
         false,
         false},
        // A selection accessibility saw but could not read is what the panel tells, whichever
        // read ended first.
        {"empty copy, then a selection not read whole",
         {{Kind::clipboardOnly, nothingFound()}, {Kind::accessibility, selectionUnread}},
         "ax",
         false,
         false,
         "The selection could not be read."},
        {"permission missing",
         {{Kind::accessibility, permissionMissing()}, {Kind::clipboardOnly, permissionMissing()}},
         "ax",
         false,
         true},
        {"empty accessibility, then a copy not tried over a clipboard that could not be saved",
         {{Kind::accessibility, nothingFound()}, {Kind::clipboardOnly, leftAlone}},
         "ax",
         false,
         false,
         leftAloneStatus},
        {"a copy not tried, then empty accessibility",
         {{Kind::clipboardOnly, leftAlone}, {Kind::accessibility, nothingFound()}},
         "clipboard",
         false,
         false,
         leftAloneStatus},
    };
    // Each case needs a fresh harness, because the race and the focus request happen once per
    // opening.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        AppStateHarness harness;
        // Making the frontmost process a browser turns the opening into a race of two reads, and
        // prepareForOpen then returns true.
        harness.frontmost->pid = browserPid;
        harness.classifier->browserPids = {browserPid};
        QString focusToken = harness.state->focusToken();

        EXPECT_TRUE(harness.state->prepareForOpen("B", harness.clock.now));
        ASSERT_TRUE(harness.reads.waitForCalls(2));
        auto calls = harness.reads.calls();
        // The two reads start on separate workers, so their recorded order is not fixed; indexOf
        // maps a kind to its call index.
        auto indexOf = [&](Kind kind) { return calls[0].kind == kind ? 0u : 1u; };
        auto clipboardCall = calls[indexOf(Kind::clipboardOnly)];
        EXPECT_EQ(clipboardCall.targetPid, browserPid);
        EXPECT_EQ(clipboardCall.restorePid, AppStateHarness::ownPid);
        EXPECT_EQ(clipboardCall.traceID, "B");
        // The copy targets the browser and restores focus to this process afterwards. The
        // accessibility read does no copy of its own, since the copy is the other racer.
        EXPECT_FALSE(calls[indexOf(Kind::accessibility)].allowClipboardFallback);

        for (const auto& step : testCase.steps) {
            // The read's worker has handed its outcome over once it is gone; only then is the
            // next read's outcome certain to arrive second.
            const auto workersBefore = harness.state->workerCount();
            harness.reads.finish(indexOf(step.kind), step.result);
            ASSERT_TRUE(harness.reads.waitUntilEnded(indexOf(step.kind)));
            // Once the worker count drops, this step's outcome has been delivered, so the next
            // step's read is certain to arrive second.
            ASSERT_TRUE(processEventsUntil([&] { return harness.state->workerCount() < workersBefore; }));
        }
        ASSERT_TRUE(processEventsUntil([&] { return !harness.state->isSelectionDetectionRunning(); }));
        // In every single-step case the one finished read found a selection, so the other read
        // must have ended by cancellation.
        if (testCase.steps.size() == 1) { // the winner cancelled the other read
            Kind loser =
                testCase.steps[0].kind == Kind::accessibility ? Kind::clipboardOnly : Kind::accessibility;
            EXPECT_TRUE(harness.reads.wasCancelled(indexOf(loser)));
        }

        EXPECT_EQ(harness.state->hasSelection(), testCase.hasSelection);
        // Exactly one browser detect line is written per opening, whichever read decided. It names
        // the deciding source and the flags.
        auto lines = linesContaining(harness.logger, "Selection detect [B] browser");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("source=" + testCase.source +
                                " hasSelection=" + (testCase.hasSelection ? "true" : "false")),
                  std::string::npos)
            << lines[0];
        EXPECT_NE(
            lines[0].find(std::string("needsPermission=") + (testCase.needsPermission ? "true" : "false")),
            std::string::npos);
        // A missing permission replaces the case's status with the permission message.
        EXPECT_EQ(harness.state->statusMessage().toStdString(),
                  testCase.needsPermission ? "Enable Accessibility permission to read selections."
                                           : testCase.status);
        // The selection-shown line carries the source prefixed with "browser:" and appears only
        // when a selection was found.
        EXPECT_EQ(linesContaining(harness.logger, "selection-shown source=browser:" + testCase.source).size(),
                  testCase.hasSelection ? 1u : 0u);
        // The panel was shown without focus: it asks for it now.
        EXPECT_EQ(harness.activationRequests, 1);
        EXPECT_NE(harness.state->focusToken(), focusToken);
    }
}

// A terminal is read like a browser-like host: by a copy (PRIMARY or its own copy keys) racing
// the accessibility read, with the panel shown without focus meanwhile.
TEST(AppStateOpeningTest, TerminalsAreReadByACopyToo) {
    constexpr std::int32_t terminalPid = 6161;
    AppStateHarness harness;
    harness.frontmost->pid = terminalPid;
    // Classified as a terminal rather than a browser, yet the opening still starts two reads and
    // returns true.
    harness.classifier->terminalPids = {terminalPid};

    EXPECT_TRUE(harness.state->prepareForOpen("T", harness.clock.now));
    ASSERT_TRUE(harness.reads.waitForCalls(2));
    auto calls = harness.reads.calls();
    // The order of the two calls is not fixed, so the copy's index is found by its kind.
    const std::size_t copy = calls[0].kind == Kind::clipboardOnly ? 0 : 1;
    ASSERT_EQ(calls[copy].kind, Kind::clipboardOnly);
    EXPECT_EQ(calls[copy].targetPid, terminalPid);
    EXPECT_EQ(calls[1 - copy].kind, Kind::accessibility);

    // Copied text has no range, yet non-blank text counts as a selection; the log still labels the
    // race "browser".
    harness.reads.finish(copy, found(textContext("make -j4 2>&1 | tail", terminalPid, std::nullopt)));
    ASSERT_TRUE(processEventsUntil([&] { return harness.state->hasSelection(); }));
    EXPECT_EQ(harness.state->selectionContext()->selectedText, "make -j4 2>&1 | tail");
    EXPECT_EQ(linesContaining(harness.logger, "Selection detect [T] browser source=clipboard").size(), 1u);
    EXPECT_EQ(harness.activationRequests, 1);
}

// The readers of an opening by the shortcut learn its press, so that the user's copy just before
// it is told from a late answer however late the reading starts; the readers of an opening no
// press asked for (the tray's menu) carry none.
TEST(AppStateOpeningTest, AnOpeningsReadersKnowThePressThatAskedForIt) {
    AppStateHarness harness;
    harness.frontmost->pid = browserPid;
    harness.classifier->browserPids = {browserPid};
    // Both reads answer at once with nothing found, so the opening ends without the test finishing
    // reads by hand.
    harness.reads.answerImmediately(Kind::accessibility, nothingFound());
    harness.reads.answerImmediately(Kind::clipboardOnly, nothingFound());

    // The press time is noted before the opening, and both of that opening's readers receive it.
    harness.state->noteShortcutPress(123456);
    harness.state->prepareForOpen("PRESSED", harness.clock.now);
    ASSERT_TRUE(harness.reads.waitForCalls(2));
    for (const auto& call : harness.reads.calls()) {
        EXPECT_EQ(call.pressTime, 123456u);
    }
    ASSERT_TRUE(processEventsUntil([&] { return !harness.state->isSelectionDetectionRunning(); }));

    // Escape closes the panel. The next opening, reached without a new press, starts reads 2 and 3
    // carrying 0, so the earlier press does not carry over to it.
    harness.state->handleEscape(UsageSessionEndReason::escapeKey);
    harness.state->prepareForOpen("TRAY", harness.clock.now);
    ASSERT_TRUE(harness.reads.waitForCalls(4));
    for (std::size_t index = 2; index < 4; ++index) {
        EXPECT_EQ(harness.reads.calls()[index].pressTime, 0u);
    }
}

TEST(AppStateOpeningTest, BrowserRaceWaitsForTheCancelledCopyAndLeavesFocusAlone) {
    AppStateHarness harness;
    harness.frontmost->pid = browserPid;
    harness.classifier->browserPids = {browserPid};
    // With the input already focused, the race opening requests no activation and keeps the focus
    // token.
    harness.inputHasFocus = true;
    // The cancelled copy then stays blocked until the test finishes it, so its worker outlives the
    // cancellation.
    harness.reads.holdOnWhenCancelled(Kind::clipboardOnly, true);
    QString focusToken = harness.state->focusToken();

    harness.state->prepareForOpen("B", harness.clock.now);
    ASSERT_TRUE(harness.reads.waitForCalls(2));
    auto calls = harness.reads.calls();
    std::size_t accessibility = calls[0].kind == Kind::accessibility ? 0 : 1;
    // Accessibility wins with a selection, which cancels the copy.
    harness.reads.finish(accessibility, found(textContext("read", browserPid)));
    ASSERT_TRUE(harness.reads.waitForCancellation(1 - accessibility));

    // The synthetic copy is still at work: nothing is applied yet.
    harness.settle(1);
    EXPECT_FALSE(harness.state->hasSelection());
    EXPECT_TRUE(harness.state->isSelectionDetectionRunning());

    // Only when the copy ends is the winner applied; the late copy's own text is discarded.
    harness.reads.finish(1 - accessibility, found(textContext("late copy", browserPid, std::nullopt)));
    ASSERT_TRUE(processEventsUntil([&] { return harness.state->hasSelection(); }));
    EXPECT_EQ(harness.state->selectionContext()->selectedText, "read");
    EXPECT_EQ(harness.activationRequests, 0); // the input already had focus
    EXPECT_EQ(harness.state->focusToken(), focusToken);
}

TEST(AppStateOpeningTest, ResultsOfAClosedOpeningAreNeverApplied) {
    AppStateHarness harness;
    // A usage session is begun so that Escape's end reason can be checked through the analytics
    // signal.
    harness.analytics->beginUsageSession("keyboard_shortcut", false);
    harness.state->prepareForOpen("FIRST", harness.clock.now);
    ASSERT_TRUE(harness.reads.waitForCalls(1));
    // A draft typed during the first opening, which Escape must clear.
    harness.type("draft");

    harness.state->handleEscape(UsageSessionEndReason::escapeKey);
    EXPECT_EQ(harness.closeRequests, 1);
    EXPECT_EQ(harness.state->inputText(), "");
    EXPECT_EQ(harness.onlySignal("UsageSession.ended").at("endReason"), "escape_key");
    // Escape cancels the first opening's pending read.
    ASSERT_TRUE(harness.reads.waitForCancellation(0));

    harness.state->prepareForOpen("SECOND", harness.clock.now);
    ASSERT_TRUE(harness.reads.waitForCalls(2));
    // Read 0 belongs to FIRST. Finishing it now must neither set a selection nor log anything
    // under FIRST. settle(1) leaves only the SECOND read's worker running.
    harness.reads.finish(0, found(textContext("stale")));
    harness.settle(1);
    EXPECT_FALSE(harness.state->hasSelection());
    EXPECT_TRUE(linesContaining(harness.logger, "[FIRST]").empty());

    // Only the current opening's read (call 1) is applied, and it logs under SECOND.
    harness.reads.finish(1, found(textContext("fresh")));
    ASSERT_TRUE(processEventsUntil([&] { return harness.state->hasSelection(); }));
    EXPECT_EQ(harness.state->selectionContext()->selectedText, "fresh");
    EXPECT_EQ(linesContaining(harness.logger, "Selection detect [SECOND]").size(), 1u);
}

TEST(AppStateOpeningTest, InputRevisionsCountRealChanges) {
    AppStateHarness harness;
    AppState& state = *harness.state;
    int notifications = 0;
    // Counts inputTextChanged emissions, which must match the revisions.
    QObject::connect(&state, &AppState::inputTextChanged, [&] { ++notifications; });
    harness.type("a");
    harness.type("ab");
    harness.type("a");
    harness.type("a"); // the same text again counts nothing
    // A programmatic change counts too: "a", "ab", "a" and "abc" make 4 revisions, and the
    // repeated "a" makes none.
    state.inputChanged("abc", InputChangeSource::programmatic);
    EXPECT_EQ(state.inputRevision(), 4);
    EXPECT_EQ(state.inputText(), "abc");
    EXPECT_EQ(notifications, 4);

    // A new opening resets both the text and the revision count to 0.
    harness.openWithSelection(std::nullopt);
    EXPECT_EQ(state.inputRevision(), 0);
    EXPECT_EQ(state.inputText(), "");
}

TEST(AppStateOpeningTest, EscapeClearsThePanelAndCancelsTheRequestSilently) {
    AppStateHarness harness;
    harness.analytics->beginUsageSession("keyboard_shortcut", false);
    harness.openWithSelection(textContext("selected"));
    harness.type("summarise");
    // No default script is set, so the request stays open until it is cancelled.
    harness.state->submit(SubmitAction::showOutput);
    ASSERT_TRUE(harness.requests.waitForCalls(1));
    EXPECT_TRUE(harness.state->isLoading());

    harness.state->handleEscape(UsageSessionEndReason::escapeKey);
    ASSERT_TRUE(harness.requests.waitForCancellation(0));
    // settle waits until the cancelled request's worker has ended and its outcome has reached the
    // main thread, so the checks below see the final state.
    harness.settle();

    AppState& state = *harness.state;
    EXPECT_FALSE(state.isLoading());
    EXPECT_EQ(state.inputText(), "");
    EXPECT_EQ(state.responseText(), "");
    EXPECT_EQ(state.statusMessage(), "");
    EXPECT_FALSE(state.hasSelection());
    EXPECT_FALSE(state.selectedTextPreview());
    EXPECT_EQ(harness.closeRequests, 1);
    EXPECT_EQ(harness.onlySignal("UsageSession.ended").at("endReason"), "escape_key");
    // Cancellation by Escape is silent: it writes no log line and sends no Query.failed signal.
    EXPECT_FALSE(harness.logger.contains("Request canceled."));
    EXPECT_EQ(harness.count("Query.failed"), 0u);
}
