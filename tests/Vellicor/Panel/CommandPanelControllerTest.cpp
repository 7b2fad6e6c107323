/*
 * Drives CommandPanelController through a CommandPanelTestRig, which holds the controller, the
 * panel, its view and state, and an AppStateHarness of fakes for reads, requests, the replacer,
 * the clipboard, the logger, pointer presses and the activation fallback. A fresh rig is built for
 * every test and dropped in TearDown. Helpers open the panel actively by waiting for an active
 * window, or passively by making the frontmost process look like a browser. Other helpers send
 * keys through the panel's window handle, click widgets and produce a finished answer from a
 * scripted request. The tests then check focus, monitors, geometry, log lines, emitted signals and
 * close reasons.
 */
#include "CommandPanelTestRig.h"
#include "Support/QtTestApplication.h"
#include "Vellicor/Panel/CommandInputField.h"
#include "Vellicor/Panel/CommandViewParts.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QTextEdit>
#include <QWindow>
#include <gtest/gtest.h>
#include <regex>

using namespace std::chrono_literals;
using namespace TestSupport;
using namespace Vellicor;

namespace {

class CommandPanelControllerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qtApplication(); }

    // A new rig per test keeps panel, state and recorded signals from leaking between tests.
    void SetUp() override { rig = std::make_unique<CommandPanelTestRig>(); }
    void TearDown() override { rig.reset(); }

    CommandPanelController& controller() { return *rig->controller; }
    AppStateHarness& harness() { return rig->harness; }

    // Blocks until the panel is the active window, so the test body starts with keyboard focus on
    // the panel.
    void openActive(std::optional<SelectionContext> selection = std::nullopt) {
        rig->openWith(std::move(selection));
        ASSERT_TRUE(processEventsUntil([&] { return rig->panel().isActiveWindow(); }));
    }

    // Opens over a browser-like host: the selection is read while the panel waits for focus.
    void openPassive() {
        // Adding the frontmost pid to browserPids makes the classifier treat the host as a
        // browser, which is what drives the passive opening below.
        harness().classifier->browserPids.insert(harness().frontmost->pid);
        controller().show("keyboard_shortcut", "hotkey");
    }

    // Sent where the window system sends it: to the panel's window, which hands it to the
    // focused widget unless the panel takes it first.
    void pressKey(int key, Qt::KeyboardModifiers modifiers, quint32 scanCode = 0) {
        // The scan code lets the layout-independent Ctrl+C path be tested. Sending to the window
        // handle goes through the panel's own key interception before any focused widget sees the
        // event.
        QKeyEvent press(QEvent::KeyPress, key, modifiers, scanCode, 0, 0);
        QCoreApplication::sendEvent(rig->panel().windowHandle(), &press);
    }

    void clickWidget(QWidget& widget, QPoint local, Qt::MouseButton button = Qt::LeftButton) {
        // Fills in both local and global positions, since the outside-press logic may compare
        // against screen geometry.
        const QPointF global = widget.mapToGlobal(QPointF(local));
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(local), global, button, button, Qt::NoModifier);
        QCoreApplication::sendEvent(&widget, &press);
    }

    // Produces a completed answer: it types a question, scripts the request to return the text,
    // submits with showOutput and waits until idle. It then settles the layout so the panel height
    // already reflects the answer.
    void answer(const std::string& text) {
        rig->harness.type("question");
        harness().requests.setDefaultScript(ScriptedRequests::answer(text));
        rig->state().submit(SubmitAction::showOutput);
        ASSERT_TRUE(harness().waitUntilIdle());
        rig->settleLayout();
    }

    std::vector<std::string> logLinesContaining(const std::string& fragment) {
        std::vector<std::string> matching;
        for (const auto& line : harness().logger.lines()) {
            if (line.find(fragment) != std::string::npos) {
                matching.push_back(line);
            }
        }
        return matching;
    }

    std::unique_ptr<CommandPanelTestRig> rig;
};

// Checks the first presentation: the 640x88 size, horizontal centering, and a top edge a quarter
// of the available height down. For example, available geometry from y=0 with height 1000 puts the
// top at 250.
TEST_F(CommandPanelControllerTest, ShowOpensAFocusedPanelNearTheTopOfTheScreen) {
    openActive();
    CommandPanel& panel = rig->panel();
    EXPECT_TRUE(controller().isPanelVisible());
    EXPECT_FALSE(controller().hasPendingActivation());
    EXPECT_TRUE(panel.acceptsFocus());
    EXPECT_TRUE(controller().isKeyMonitorInstalled());
    EXPECT_TRUE(controller().areClickMonitorsInstalled());
    EXPECT_TRUE(rig->pointerPresses->isRunning());
    EXPECT_EQ(panel.windowFlags() & CommandPanel::panelFlags, CommandPanel::panelFlags);
    EXPECT_TRUE(panel.testAttribute(Qt::WA_TranslucentBackground));

    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(panel.geometry().size(), QSize(640, 88));
    EXPECT_EQ(panel.geometry().center().x(), visible.center().x());
    EXPECT_EQ(panel.geometry().top(), visible.top() + visible.height() / 4);
    // The input takes the focus once control returns to the event loop.
    EXPECT_TRUE(processEventsUntil(
        [&] { return QApplication::focusWidget() == rig->view().inputField()->textView(); }));

    const auto opened = logLinesContaining("Panel open [");
    ASSERT_FALSE(opened.empty());
    EXPECT_TRUE(std::regex_match(opened.front(), std::regex(R"(INFO Panel open \[[0-9A-F]{8}\] hotkey)")))
        << opened.front();
    // The prefix "INFO Panel open [" is 17 characters long, so offset 17 and length 8 extract the
    // hex trace id that ties the later log lines to this opening.
    const std::string trace = opened.front().substr(17, 8);
    EXPECT_EQ(logLinesContaining("Panel open [" + trace + "] shown activated=true").size(), 1u);
    // Activated once by the presentation and once more by the state's activation request.
    EXPECT_EQ(logLinesContaining("Panel open [" + trace + "] focused").size(), 2u);

    const auto parameters = harness().onlySignal("Panel.opened");
    EXPECT_EQ(parameters.at("entryPoint"), "keyboard_shortcut");
    EXPECT_EQ(parameters.at("hasImageContext"), "false");
}

// A passive opening shows the panel without taking focus. It schedules one fallback at 1300 ms and
// installs only the click monitors. Firing the fallback installs the key monitor and activates the
// panel, which logs "focused" exactly once.
TEST_F(CommandPanelControllerTest, PassiveOpeningKeepsFocusAwayUntilTheFallbackFires) {
    openPassive();
    CommandPanel& panel = rig->panel();
    EXPECT_TRUE(controller().isPanelVisible());
    EXPECT_TRUE(controller().hasPendingActivation());
    EXPECT_FALSE(panel.acceptsFocus());
    EXPECT_FALSE(panel.isActiveWindow());
    EXPECT_FALSE(controller().isKeyMonitorInstalled());
    EXPECT_TRUE(controller().areClickMonitorsInstalled());
    ASSERT_EQ(rig->activationFallback->delays, std::vector<std::chrono::milliseconds>{1300ms});
    EXPECT_EQ(logLinesContaining("shown activated=false").size(), 1u);
    EXPECT_TRUE(logLinesContaining("focused").empty());

    rig->activationFallback->fire();
    EXPECT_FALSE(controller().hasPendingActivation());
    EXPECT_TRUE(panel.acceptsFocus());
    EXPECT_TRUE(controller().isKeyMonitorInstalled());
    EXPECT_TRUE(processEventsUntil([&] { return panel.isActiveWindow(); }));
    EXPECT_EQ(logLinesContaining("focused").size(), 1u);
}

// Two reads start. The second finishes with text and the first with nothing, and that result alone
// activates the panel. This clears the pending fallback and puts the found text in the preview.
TEST_F(CommandPanelControllerTest, SelectionResultActivatesBeforeTheFallback) {
    openPassive();
    ASSERT_TRUE(harness().reads.waitForCalls(2)); // the accessibility read and the synthetic copy
    harness().reads.finish(1, found(textContext("from the browser")));
    harness().reads.finish(0, nothingFound());
    ASSERT_TRUE(processEventsUntil([&] { return !rig->state().isSelectionDetectionRunning(); }));
    EXPECT_FALSE(controller().hasPendingActivation());
    EXPECT_EQ(rig->activationFallback->pending, nullptr);
    EXPECT_TRUE(controller().isKeyMonitorInstalled());
    EXPECT_TRUE(processEventsUntil(
        [&] { return QApplication::focusWidget() == rig->view().inputField()->textView(); }));
    EXPECT_EQ(rig->view().selectionPreview()->displayedText(), "from the browser");
}

// Hiding while a submission waits for the selection must stop the loading and the wait, and remove
// every monitor. The panel must also return to not accepting focus for the next showing. Reads
// that finish later must not send a request or reopen the panel.
TEST_F(CommandPanelControllerTest, HideEndsTheShowingAndItsWork) {
    openPassive();
    rig->harness.type("go"); // the request waits for the selection still being read
    rig->state().submit(SubmitAction::showOutput);
    ASSERT_TRUE(processEventsUntil([&] { return rig->state().isSubmissionWaitingForSelection(); }));

    controller().hide();
    EXPECT_FALSE(controller().isPanelVisible());
    EXPECT_FALSE(controller().hasPendingActivation());
    EXPECT_EQ(rig->activationFallback->pending, nullptr);
    EXPECT_FALSE(rig->state().isLoading());
    EXPECT_FALSE(rig->state().isSubmissionWaitingForSelection());
    EXPECT_FALSE(controller().areClickMonitorsInstalled());
    EXPECT_FALSE(controller().isKeyMonitorInstalled());
    EXPECT_FALSE(rig->pointerPresses->isRunning());
    // The next showing starts passive again.
    EXPECT_FALSE(rig->panel().acceptsFocus());
    // The read ending after the hide sends nothing.
    harness().reads.finishAll();
    harness().settle();
    EXPECT_TRUE(harness().requests.calls().empty());
    EXPECT_FALSE(controller().isPanelVisible());

    // Activation of a hidden panel only clears what is pending.
    controller().activateForInputIfNeeded();
    EXPECT_FALSE(controller().isPanelVisible());
}

// QRect::bottomRight is the last pixel inside the frame, so it counts as inside, while one pixel
// further diagonally is outside and closes the panel. Once hidden, press returns false because no
// monitor is listening.
TEST_F(CommandPanelControllerTest, ClicksOutsideCloseTheClicksInsideDoNot) {
    openActive();
    const QRect frame = rig->panel().frameGeometry();
    EXPECT_TRUE(rig->pointerPresses->press(frame.center()));
    EXPECT_TRUE(rig->pointerPresses->press(frame.bottomRight()));
    EXPECT_TRUE(controller().isPanelVisible());

    EXPECT_TRUE(rig->pointerPresses->press(frame.bottomRight() + QPoint(1, 1)));
    EXPECT_FALSE(controller().isPanelVisible());
    EXPECT_EQ(harness().onlySignal("UsageSession.ended").at("endReason"), "outside_click");
    // Hidden: nothing listens any more.
    EXPECT_FALSE(rig->pointerPresses->press(frame.topLeft() - QPoint(5, 5)));
}

// Presses delivered to the app's own widgets are judged by position. Left or right presses inside
// the card are ignored. In another window, a middle press is ignored while a right press closes
// the panel as an outside click.
TEST_F(CommandPanelControllerTest, PressesInOurOwnWindowsCloseWhenOutsideThePanel) {
    openActive();
    // A press inside the card: nothing.
    clickWidget(*rig->view().inputField()->textView(), QPoint(5, 5));
    clickWidget(rig->view(), QPoint(5, 5), Qt::RightButton);
    EXPECT_TRUE(controller().isPanelVisible());

    // Another window of ours (Settings), away from the panel: a middle press does nothing, a
    // right press closes.
    QWidget other;
    other.setGeometry(rig->panel().frameGeometry().translated(0, 400));
    other.show();
    clickWidget(other, QPoint(10, 10), Qt::MiddleButton);
    EXPECT_TRUE(controller().isPanelVisible());
    clickWidget(other, QPoint(10, 10), Qt::RightButton);
    EXPECT_FALSE(controller().isPanelVisible());
    EXPECT_EQ(harness().onlySignal("UsageSession.ended").at("endReason"), "outside_click");
}

// Ctrl+C copies the answer only when there is one and no text view holds a selection. Shift is
// ignored, and a non-Latin key with C's scan code also matches, which brings the fake clipboard to
// 3 entries. A selection in the input or the answer view is copied by that widget, so the count
// stays at 3.
TEST_F(CommandPanelControllerTest, CtrlCCopiesTheAnswerUnlessTextIsSelected) {
    openActive();
    // No answer: an ordinary copy.
    pressKey(Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(harness().clipboard->texts.empty());

    answer("the answer");
    QTextEdit* field = rig->view().inputField()->textView();
    ASSERT_TRUE(processEventsUntil([&] { return rig->panel().focusWidget() == field; }));
    pressKey(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(harness().clipboard->texts, std::vector<std::string>{"the answer"});
    EXPECT_TRUE(rig->state().showCopiedFeedback());

    // Shift is not looked at; the key's position counts on other layouts.
    pressKey(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    // Key code 0x0441 paired with cKeyScanCode stands for the physical C key on a Cyrillic layout.
    pressKey(0x0441 /* Cyrillic es */, Qt::ControlModifier, CommandPanelController::cKeyScanCode);
    EXPECT_EQ(harness().clipboard->texts.size(), 3u);
    // Without Ctrl the key is typed.
    pressKey(Qt::Key_C, Qt::NoModifier);
    EXPECT_EQ(harness().clipboard->texts.size(), 3u);

    // Text selected in the input: the input copies it.
    field->selectAll();
    pressKey(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(harness().clipboard->texts.size(), 3u);

    // Text selected in the answer: the answer view copies it.
    QTextEdit* viewer = rig->view().responseViewer();
    viewer->setFocus();
    viewer->selectAll();
    pressKey(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(harness().clipboard->texts.size(), 3u);
}

// Focus in the answer viewer must not swallow Escape: the panel still closes with the escape_key
// reason.
TEST_F(CommandPanelControllerTest, EscapeAfterAClickIntoTheAnswerCloses) {
    openActive();
    answer("the answer");
    rig->view().responseViewer()->setFocus();
    ASSERT_TRUE(
        processEventsUntil([&] { return rig->panel().focusWidget() == rig->view().responseViewer(); }));
    pressKey(Qt::Key_Escape, Qt::NoModifier);
    EXPECT_FALSE(controller().isPanelVisible());
    EXPECT_EQ(harness().onlySignal("UsageSession.ended").at("endReason"), "escape_key");
}

// Escape in the input must produce exactly one session-ended signal, even though the field also
// reports escapePressed.
TEST_F(CommandPanelControllerTest, EscapeInTheInputEndsTheSessionOnce) {
    openActive();
    ASSERT_TRUE(processEventsUntil(
        [&] { return rig->panel().focusWidget() == rig->view().inputField()->textView(); }));
    pressKey(Qt::Key_Escape, Qt::NoModifier);
    EXPECT_FALSE(controller().isPanelVisible());
    EXPECT_EQ(harness().onlySignal("UsageSession.ended").at("endReason"), "escape_key");
}

// Ctrl+Return takes effect only while a text view has focus. With the input focused, even keypad
// Enter with Ctrl starts a non-streamed request, and its whole answer goes to the replacer.
TEST_F(CommandPanelControllerTest, CtrlReturnInTheInputTakesTheReplaceRoad) {
    openActive(textContext("teh text"));
    rig->harness.type("fix this");
    harness().requests.setDefaultScript(ScriptedRequests::answer("fixed"));
    QTextEdit* field = rig->view().inputField()->textView();
    ASSERT_TRUE(processEventsUntil([&] { return rig->panel().focusWidget() == field; }));

    // Without a text view in focus the key passes.
    field->clearFocus();
    pressKey(Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(harness().requests.calls().empty());

    field->setFocus();
    pressKey(Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    ASSERT_TRUE(harness().requests.waitForCalls(1));
    EXPECT_FALSE(harness().requests.calls().at(0).streamed); // replacing waits for the whole answer
    EXPECT_TRUE(harness().waitUntilIdle());
    ASSERT_EQ(harness().replacer->replacements.size(), 1u);
    EXPECT_EQ(harness().replacer->replacements.at(0).second, "fixed");
}

// The paste road brings the target application forward and may then give up. The panel takes
// the keyboard back with the answer on screen: Ctrl+C copies it, Ctrl+Return tries again without
// a new request, and Escape, a click outside or the toggle shortcut close it.
TEST_F(CommandPanelControllerTest, AFailedReplacementGivesThePanelTheKeyboardBack) {
    // Each closing runs on a fresh rig. The replacer is set to fail, and its hook pulls another
    // window forward, so the panel must win the keyboard back. It then copies the answer, retries
    // without a new request (replacements 2, requests 1) and closes with the given reason.
    const std::vector<std::pair<const char*, std::function<void()>>> closings = {
        {"escape_key", [&] { pressKey(Qt::Key_Escape, Qt::NoModifier); }},
        {"outside_click",
         [&] { rig->pointerPresses->press(rig->panel().frameGeometry().bottomRight() + QPoint(5, 5)); }},
        {"toggle_shortcut", [&] { rig->state().handleEscape(UsageSessionEndReason::toggleShortcut); }},
    };
    for (const auto& [reason, close] : closings) {
        SCOPED_TRACE(reason);
        // Rebuilding the rig resets the recorded signals, so onlySignal sees just this iteration's
        // session end.
        rig.reset();
        rig = std::make_unique<CommandPanelTestRig>();
        QWidget target; // the application the selection came from
        target.setGeometry(rig->panel().frameGeometry().translated(0, 400));
        target.show();
        openActive(textContext("teh cat"));
        answer("the cat");
        harness().replacer->dispatches = false;
        harness().replacer->onReplace = [&] {
            target.activateWindow();
            ASSERT_TRUE(processEventsUntil([&] { return target.isActiveWindow(); }));
        };
        pressKey(Qt::Key_Return, Qt::ControlModifier);
        ASSERT_EQ(harness().replacer->replacements.size(), 1u);
        EXPECT_EQ(rig->state().statusMessage(), "Couldn't replace the selection.");
        ASSERT_TRUE(processEventsUntil([&] { return rig->panel().isActiveWindow(); }));
        EXPECT_TRUE(processEventsUntil(
            [&] { return rig->panel().focusWidget() == rig->view().inputField()->textView(); }));

        pressKey(Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(harness().clipboard->texts, std::vector<std::string>{"the cat"});
        harness().replacer->onReplace = nullptr;
        pressKey(Qt::Key_Return, Qt::ControlModifier);
        EXPECT_EQ(harness().replacer->replacements.size(), 2u);
        EXPECT_EQ(harness().requests.calls().size(), 1u);
        EXPECT_TRUE(controller().isPanelVisible());

        close();
        EXPECT_FALSE(controller().isPanelVisible());
        EXPECT_EQ(harness().onlySignal("UsageSession.ended").at("endReason"), reason);
    }
}

// While an answer is being written the panel answers Escape at once; an opening asked for
// meanwhile (the toggle shortcut, twice) waits for the write's outcome, which the closed opening
// does not show, and then opens once.
TEST_F(CommandPanelControllerTest, AnOpeningDuringTheWriteWaitsForItsOutcome) {
    openActive(textContext("teh cat"));
    harness().replacer->holdsOutcomes = true;
    rig->harness.type("fix");
    harness().requests.setDefaultScript(ScriptedRequests::answer("the cat"));
    pressKey(Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(processEventsUntil([&] { return harness().replacer->replacements.size() == 1; }));
    pressKey(Qt::Key_Escape, Qt::NoModifier);
    EXPECT_FALSE(controller().isPanelVisible());

    controller().show("keyboard_shortcut", "hotkey");
    controller().show("keyboard_shortcut", "hotkey");
    EXPECT_TRUE(controller().isOpeningWaitingForWrite());
    EXPECT_FALSE(controller().isPanelVisible());
    EXPECT_EQ(harness().reads.calls().size(), 1u);

    harness().replacer->finishHeld(0, false);
    EXPECT_FALSE(controller().isOpeningWaitingForWrite());
    EXPECT_TRUE(controller().isPanelVisible());
    ASSERT_TRUE(processEventsUntil([&] { return harness().reads.calls().size() == 2; }));
    EXPECT_EQ(rig->state().statusMessage(), "");
    EXPECT_EQ(rig->state().responseText(), "");
    EXPECT_EQ(logLinesContaining("Panel open waits for the answer being written.").size(), 1u);
    processEventsFor(100ms);
    EXPECT_EQ(harness().reads.calls().size(), 2u);
}

// The panel keeps its top edge fixed and a minimum height of 88. It grows to the view's fitting
// height and is capped at half the available screen height. Example: 1000 px available caps it at
// 500, and the 300-line answer then shrinks inside the card. Reopening returns it to 88.
TEST_F(CommandPanelControllerTest, PanelHeightFollowsTheCardWithItsTopEdgeFixed) {
    openActive();
    CommandPanel& panel = rig->panel();
    const int top = panel.geometry().top();
    EXPECT_EQ(panel.height(), 88); // the bare card is 52 high

    answer("one line");
    EXPECT_EQ(panel.height(), std::max(rig->view().fittingHeight(), 88));
    EXPECT_GT(panel.height(), 88);
    EXPECT_EQ(panel.geometry().top(), top);
    EXPECT_EQ(panel.width(), 640);

    std::string longText;
    for (int line = 0; line < 300; ++line) {
        longText += "line " + std::to_string(line) + "\n";
    }
    answer(longText);
    const int half = panel.screen()->availableGeometry().height() / 2;
    EXPECT_EQ(panel.height(), half);
    EXPECT_EQ(panel.geometry().top(), top);
    // The card fits in the capped panel: the answer gives way.
    EXPECT_LE(rig->view().height(), panel.height());
    EXPECT_GT(rig->view().fittingHeight(), panel.height());

    rig->state().handleEscape(UsageSessionEndReason::escapeKey);
    rig->openWith(std::nullopt);
    EXPECT_EQ(panel.height(), 88);
}

// The input content height implied here is 22: setting 18 shrinks the fitting height by 4, which
// the panel ignores. Setting 25 then gives +3 over the shown height, which the panel follows at
// once.
TEST_F(CommandPanelControllerTest, SmallShrinksKeepThePanelHeight) {
    openActive();
    answer("one line");
    CommandPanel& panel = rig->panel();
    const int shown = panel.height();
    ASSERT_EQ(shown, rig->view().fittingHeight());
    // The card gets 4 px shorter: the panel stays, the card fits inside.
    rig->state().setInputContentHeight(18);
    rig->settleLayout();
    EXPECT_EQ(rig->view().fittingHeight(), shown - 4);
    EXPECT_EQ(panel.height(), shown);
    // Any growth is followed at once.
    rig->state().setInputContentHeight(25);
    rig->settleLayout();
    EXPECT_EQ(panel.height(), shown + 3);
}

// A close requested by the state goes through the controller, which hides the panel, drops the
// pending passive activation and records the toggle_shortcut reason.
TEST_F(CommandPanelControllerTest, TheStateClosesAndActivatesThroughTheController) {
    openPassive();
    rig->state().handleEscape(UsageSessionEndReason::toggleShortcut);
    EXPECT_FALSE(controller().isPanelVisible());
    EXPECT_FALSE(controller().hasPendingActivation());
    EXPECT_EQ(harness().onlySignal("UsageSession.ended").at("endReason"), "toggle_shortcut");
}

// A saved-command show over an already visible panel starts a new session. It clears the old
// answer, emits a second Panel.opened and logs the saved-command entry point once. The panel also
// drops back to the 88 px minimum.
TEST_F(CommandPanelControllerTest, SavedCommandOverAVisiblePanelStartsAFreshSession) {
    openActive();
    answer("old answer");
    controller().show("saved_command_shortcut", "saved-command");
    EXPECT_TRUE(rig->state().responseText().isEmpty());
    EXPECT_TRUE(controller().isPanelVisible());
    EXPECT_EQ(logLinesContaining("] saved-command").size(), 1u);
    EXPECT_EQ(harness().count("Panel.opened"), 2u);
    rig->settleLayout();
    EXPECT_EQ(rig->panel().height(), 88);
}

} // namespace
