#include "Vellicor/Selection/ReplacementService.h"

#include "Platform/Clipboard/FakePasteHold.h"
#include "Platform/Clock/SystemClock.h"
#include "Support/GuiApplication.h"
#include "Support/QtTestApplication.h"
#include "Vellicor/Selection/SelectionTestRig.h"

#include <QCoreApplication>
#include <QString>
#include <algorithm>
#include <gtest/gtest.h>
#include <iterator>
#include <stdexcept>
#include <tuple>

using namespace Vellicor;
using Platform::AccessibleAttribute;
using Platform::AccessibleTextRange;
using Platform::KeyChord;
using TestSupport::bytes;
using TestSupport::SelectionTestRig;
using Write = Platform::FakeAccessibility::WriteBehaviour;

namespace {

class ReplacementServiceTest : public ::testing::Test {
protected:
    SelectionTestRig rig;
    ReplacementService service{rig.platform(), rig.classifier, rig.logger};
    const Platform::ClipboardSnapshot userClipboard{
        {{{"text/plain;charset=utf-8", bytes("kept")},
          {"application/x-binary", bytes(std::string("\0\xff", 2))}}}};
    Platform::FakeAccessibility::NodeRef field = rig.accessibility.makeNode(SelectionTestRig::editorPid);
    Platform::FakeAccessibility::NodeRef pastedInto = field;

    void SetUp() override {
        rig.clipboard.writeAsOtherOwner(userClipboard.items.front());
        rig.accessibility.set(field, AccessibleAttribute::value, std::string("\xF0\x9F\x98\x80 teh cat"));
        rig.accessibility.set(field, AccessibleAttribute::selectedTextRange, AccessibleTextRange{3, 3});
        rig.accessibility.setWriteBehaviour(field, AccessibleAttribute::selectedTextRange, Write::apply);
        // The target pastes when it gets Ctrl+V: it fetches our text a little later and puts it in
        // place of its selection.
        rig.keyboard.setHook([this](const KeyChord&) {
            rig.clock.schedule(0.005, [this] {
                if (auto fetched = rig.clipboard.fetchAsOtherProgram("text/plain;charset=utf-8")) {
                    pasteInto(pastedInto, std::string(fetched->begin(), fetched->end()));
                }
            });
        });
    }

    // What an editor does with a paste: the text in place of its selection, the caret after it.
    void pasteInto(const Platform::FakeAccessibility::NodeRef& node, const std::string& text) {
        const auto value = rig.accessibility.copyAttribute(*node, AccessibleAttribute::value);
        const auto range = rig.accessibility.copyAttribute(*node, AccessibleAttribute::selectedTextRange);
        if (!value || !range) {
            return;
        }
        QString string = QString::fromStdString(std::get<std::string>(*value));
        const auto selected = std::get<AccessibleTextRange>(*range);
        const QString inserted = QString::fromStdString(text);
        string.replace(static_cast<qsizetype>(selected.location), static_cast<qsizetype>(selected.length),
                       inserted);
        rig.accessibility.set(node, AccessibleAttribute::value, string.toStdString());
        rig.accessibility.set(node, AccessibleAttribute::selectedTextRange,
                              AccessibleTextRange{selected.location + inserted.size(), 0});
        rig.accessibility.set(node, AccessibleAttribute::selectedText, std::string());
    }

    SelectionContext context(std::optional<TextRange> range = TextRange{3, 3}) {
        return SelectionContext{field, "teh", range, SelectionTestRig::editorPid};
    }

    std::vector<std::string> replacementLines() const { return rig.linesStartingWith("INFO Replacement"); }
};

TEST_F(ReplacementServiceTest, TheValueSpliceWinsWhenTheTextReadsBack) {
    rig.accessibility.setWriteBehaviour(field, AccessibleAttribute::value, Write::apply);
    EXPECT_TRUE(service.replaceSelection(context(), "the"));
    EXPECT_EQ(rig.accessibility.copyAttribute(*field, AccessibleAttribute::value),
              Platform::AccessibleValue(std::string("\xF0\x9F\x98\x80 the cat")));
    EXPECT_EQ(rig.accessibility.writes(),
              (std::vector<std::string>{"value=\xF0\x9F\x98\x80 the cat", "selectedTextRange=6,0"}));
    EXPECT_EQ(replacementLines(),
              (std::vector<std::string>{"INFO Replacement target pid=100 bundle=mousepad",
                                        "INFO Replacement: AX value range update succeeded."}));
    EXPECT_TRUE(rig.keyboard.posted().empty());
}

// The write runs on a thread of its own and its outcome comes back on the GUI thread; a write
// asked to stop before it begins writes nothing.
TEST_F(ReplacementServiceTest, AWriteRunsOffTheGuiThreadAndItsOutcomeComesBackThere) {
    TestSupport::qtApplication();
    rig.accessibility.setWriteBehaviour(field, AccessibleAttribute::value, Write::apply);
    for (bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped" : "written");
        rig.accessibility.set(field, AccessibleAttribute::value, std::string("\xF0\x9F\x98\x80 teh cat"));
        std::stop_source stop;
        if (stopped) {
            stop.request_stop();
        }
        std::optional<bool> outcome;
        bool onGuiThread = false;
        service.replaceSelection(context(), "the", stop.get_token(), [&](bool written) {
            outcome = written;
            onGuiThread = Platform::isGuiThread();
        });
        EXPECT_FALSE(outcome.has_value());
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return outcome.has_value(); }));
        EXPECT_TRUE(onGuiThread);
        EXPECT_EQ(*outcome, !stopped);
        EXPECT_EQ(rig.accessibility.copyAttribute(*field, AccessibleAttribute::value),
                  Platform::AccessibleValue(
                      std::string(stopped ? "\xF0\x9F\x98\x80 teh cat" : "\xF0\x9F\x98\x80 the cat")));
    }
    EXPECT_TRUE(rig.logger.contains("INFO Replacement: stopped before anything was written (the panel "
                                    "closed or the application quits)."));
    EXPECT_TRUE(rig.keyboard.posted().empty());
}

// Whatever the write throws, a std::exception or anything else, its outcome comes back once, not
// written, and the user's clipboard is back over the staged answer.
TEST_F(ReplacementServiceTest, AWriteThatThrowsAnythingIsToldOnceAsNotWritten) {
    TestSupport::qtApplication();
    for (bool standard : {true, false}) {
        SCOPED_TRACE(standard ? "a std::exception" : "an int");
        rig.keyboard.setHook([standard](const KeyChord&) {
            if (standard) {
                throw std::runtime_error("the display went away");
            }
            throw 42;
        });
        int outcomes = 0;
        std::optional<bool> outcome;
        service.replaceSelection(SelectionContext{nullptr, "teh", std::nullopt, SelectionTestRig::editorPid},
                                 "the", {}, [&](bool written) {
                                     ++outcomes;
                                     outcome = written;
                                 });
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return outcome.has_value(); }));
        ASSERT_TRUE(service.waitForWrites(std::chrono::seconds(5)));
        QCoreApplication::processEvents();
        EXPECT_EQ(outcomes, 1);
        EXPECT_FALSE(*outcome);
        EXPECT_EQ(rig.clipboard.snapshot(), userClipboard);
    }
    EXPECT_TRUE(rig.logger.contains("ERROR Replacement failed: the display went away"));
    EXPECT_TRUE(rig.logger.contains("ERROR Replacement failed: an unknown error."));
}

// Stopped while the target is brought forward, the paste key never goes, the user's clipboard is
// put back, and no other road is tried.
TEST_F(ReplacementServiceTest, AStopBeforeThePasteKeyLeavesTheClipboardAndTheTextAsTheyWere) {
    std::stop_source stop;
    rig.windows.setActivationHook([&](std::int32_t) {
        stop.request_stop();
        return true;
    });
    EXPECT_FALSE(
        service.replaceSelection(SelectionContext{nullptr, "teh", std::nullopt, SelectionTestRig::editorPid},
                                 "the", stop.get_token()));
    EXPECT_TRUE(rig.keyboard.posted().empty());
    EXPECT_EQ(rig.clipboard.snapshot(), userClipboard);
    EXPECT_EQ(replacementLines().back(), "INFO Replacement: paste withheld; the write was stopped.");
}

TEST_F(ReplacementServiceTest, TheSelectedTextIsWrittenWhenTheSpliceCannotBeMade) {
    rig.accessibility.setWriteBehaviour(field, AccessibleAttribute::value, Write::apply);
    rig.accessibility.setWriteBehaviour(field, AccessibleAttribute::selectedText, Write::apply);
    for (auto range : {std::optional<TextRange>{}, std::optional<TextRange>{TextRange{8, 5}}}) {
        rig.accessibility.set(field, AccessibleAttribute::value, std::string("\xF0\x9F\x98\x80 teh cat"));
        rig.accessibility.set(field, AccessibleAttribute::selectedTextRange, AccessibleTextRange{3, 3});
        EXPECT_TRUE(service.replaceSelection(context(range), "the"));
        const auto writes = rig.accessibility.writes();
        ASSERT_GE(writes.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(writes.end() - 2, writes.end()),
                  (std::vector<std::string>{"selectedText=the", "selectedTextRange=6,0"}));
        EXPECT_EQ(replacementLines().back(), "INFO Replacement: AX selected text update succeeded.");
    }
    EXPECT_TRUE(rig.keyboard.posted().empty());
}

// A splice leaves whatever the toolkit keeps of the old selection (the fake keeps all of it):
// either road ends with the caret right after the answer, counted in UTF-16 units, and nothing
// selected for the next keystroke to delete.
TEST_F(ReplacementServiceTest, TheCaretStandsRightAfterTheAnswerOnBothAccessibilityRoads) {
    const std::string answer = "the \xF0\x9F\x90\x88";     // six UTF-16 units
    rig.accessibility.setWritesInOneUndoStep(field, true); // else its selection would be pasted over
    rig.accessibility.setWriteBehaviour(field, AccessibleAttribute::selectedText, Write::apply);
    for (bool splice : {true, false}) {
        SCOPED_TRACE(splice ? "splice" : "selected text");
        rig.accessibility.set(field, AccessibleAttribute::value, std::string("\xF0\x9F\x98\x80 teh cat"));
        rig.accessibility.set(field, AccessibleAttribute::selectedTextRange, AccessibleTextRange{3, 3});
        rig.accessibility.set(field, AccessibleAttribute::selectedText, std::string("teh"));
        rig.accessibility.setWriteBehaviour(field, AccessibleAttribute::value,
                                            splice ? Write::apply : Write::fail);
        EXPECT_TRUE(service.replaceSelection(context(splice ? std::optional(TextRange{3, 3}) : std::nullopt),
                                             answer));
        const auto writes = rig.accessibility.writes();
        ASSERT_GE(writes.size(), 2u);
        EXPECT_EQ(writes.end()[-2],
                  (splice ? "value=\xF0\x9F\x98\x80 " + answer + " cat" : "selectedText=" + answer));
        EXPECT_EQ(writes.back(), "selectedTextRange=9,0");
        EXPECT_EQ(rig.accessibility.copyAttribute(*field, AccessibleAttribute::selectedTextRange),
                  Platform::AccessibleValue(AccessibleTextRange{9, 0}));
        EXPECT_EQ(rig.accessibility.copyAttribute(*field, AccessibleAttribute::selectedText),
                  Platform::AccessibleValue(std::string()));
    }
    EXPECT_FALSE(rig.logger.contains("caret"));
    EXPECT_TRUE(rig.keyboard.posted().empty());
}

// The answer is in place even where the target will not take the caret, or says it did and
// did not: the replacement counts, and the log says the caret was not placed.
TEST_F(ReplacementServiceTest, AReplacementCountsWhenTheTargetRefusesTheCaret) {
    rig.accessibility.setWriteBehaviour(field, AccessibleAttribute::value, Write::apply);
    for (Write caret : {Write::fail, Write::ignoreButAnswerSuccess}) {
        rig.logger.clear();
        rig.accessibility.set(field, AccessibleAttribute::value, std::string("\xF0\x9F\x98\x80 teh cat"));
        rig.accessibility.setWriteBehaviour(field, AccessibleAttribute::selectedTextRange, caret);
        EXPECT_TRUE(service.replaceSelection(context(), "the"));
        EXPECT_EQ(rig.accessibility.copyAttribute(*field, AccessibleAttribute::value),
                  Platform::AccessibleValue(std::string("\xF0\x9F\x98\x80 the cat")));
        EXPECT_EQ(replacementLines(),
                  (std::vector<std::string>{"INFO Replacement target pid=100 bundle=mousepad",
                                            "INFO Replacement: AX value range update succeeded.",
                                            "INFO Replacement written; the caret could not be placed."}));
    }
    EXPECT_TRUE(rig.keyboard.posted().empty());
}

TEST_F(ReplacementServiceTest, AWriteThatChangesNothingFallsBackToPaste) {
    rig.accessibility.setWriteBehaviour(field, AccessibleAttribute::value, Write::ignoreButAnswerSuccess);
    rig.accessibility.setWriteBehaviour(field, AccessibleAttribute::selectedText,
                                        Write::ignoreButAnswerSuccess);
    EXPECT_TRUE(service.replaceSelection(context(), "the"));
    EXPECT_EQ(replacementLines().back(), "INFO Replacement: AX update failed, falling back to paste.");
    EXPECT_EQ(rig.keyboard.events(), (std::vector<std::string>{"release-modifiers", "ctrl+v"}));
    // The paste leaves the caret after the answer itself; the selection is not touched.
    EXPECT_EQ(rig.accessibility.writes(),
              (std::vector<std::string>{"value=\xF0\x9F\x98\x80 the cat", "selectedText=the"}));
}

// A write that reads back wrong (as one at offsets in another unit does) is undone before any
// other road writes: the old text and its selection are put back, so the next road replaces
// exactly the selection. Where the old text cannot be put back, nothing more is written and the
// replacement fails.
TEST_F(ReplacementServiceTest, AWriteThatReadsBackWrongIsUndoneBeforeTheNextRoad) {
    const std::string original = "\xF0\x9F\x98\x80 teh cat";
    const char* putBack = "INFO Replacement: the write did not read back as asked; the text was put back.";
    const char* notPutBack = "INFO Replacement: the write did not read back as asked and the text could not "
                             "be put back; nothing more is written.";
    const char* toPaste = "INFO Replacement: AX update failed, falling back to paste.";
    struct Target {
        std::optional<TextRange> range; // without one the splice is not tried
        Write valueWrites;
        int garbledValueWrites;
        int garbledSelectedTextWrites;
    };
    struct Outcome {
        bool result;
        std::string value;
        std::vector<std::string> writes;
        std::vector<std::string> lines; // after the target line
    };
    const std::vector<std::tuple<const char*, Target, Outcome>> cases{
        {"splice wrong, put back, selected text right",
         {TextRange{3, 3}, Write::apply, 1, 0},
         {true,
          "\xF0\x9F\x98\x80 the cat",
          {"value=\xF0\x9F\x98\x80 the cat", "value=" + original, "selectedTextRange=3,3", "selectedText=the",
           "selectedTextRange=6,0"},
          {putBack, "INFO Replacement: AX selected text update succeeded."}}},
        {"splice wrong, not put back",
         {TextRange{3, 3}, Write::apply, 2, 0},
         {false, original + original, {"value=\xF0\x9F\x98\x80 the cat", "value=" + original}, {notPutBack}}},
        {"selected text wrong, put back, pasted",
         {std::nullopt, Write::apply, 0, 1},
         {true,
          "\xF0\x9F\x98\x80 the cat",
          {"selectedText=the", "value=" + original, "selectedTextRange=3,3"},
          {putBack, toPaste}}},
        {"selected text wrong, not put back",
         {std::nullopt, Write::fail, 0, 1},
         {false, "\xF0\x9F\x98\x80 thethe cat", {"selectedText=the", "value=" + original}, {notPutBack}}},
    };
    rig.accessibility.setWritesInOneUndoStep(field, true); // the accessibility roads first
    for (const auto& [name, target, outcome] : cases) {
        SCOPED_TRACE(name);
        rig.logger.clear();
        rig.accessibility.set(field, AccessibleAttribute::value, original);
        rig.accessibility.set(field, AccessibleAttribute::selectedTextRange, AccessibleTextRange{3, 3});
        rig.accessibility.setWriteBehaviour(field, AccessibleAttribute::value, target.valueWrites);
        rig.accessibility.setWriteBehaviour(field, AccessibleAttribute::selectedText, Write::apply);
        rig.accessibility.garbleNextWrites(field, AccessibleAttribute::value, target.garbledValueWrites);
        rig.accessibility.garbleNextWrites(field, AccessibleAttribute::selectedText,
                                           target.garbledSelectedTextWrites);
        const auto writesBefore = static_cast<std::ptrdiff_t>(rig.accessibility.writes().size());
        const auto keysBefore = rig.keyboard.posted().size();
        EXPECT_EQ(service.replaceSelection(context(target.range), "the"), outcome.result);
        EXPECT_EQ(rig.accessibility.copyAttribute(*field, AccessibleAttribute::value),
                  Platform::AccessibleValue(outcome.value));
        const auto writes = rig.accessibility.writes();
        EXPECT_EQ(std::vector<std::string>(writes.begin() + writesBefore, writes.end()), outcome.writes);
        auto lines = replacementLines();
        lines.erase(lines.begin());
        EXPECT_EQ(lines, outcome.lines);
        // Only a road that left the text as it was goes on to the paste.
        EXPECT_EQ(rig.keyboard.posted().size() - keysBefore, outcome.lines.back() == toPaste ? 1u : 0u);
        rig.clock.advance(4); // the paste's clipboard comes back
    }
}

// Where an accessibility write would be a deletion and an insertion (two undo steps), a
// selection is pasted over, one step, but only while it still reads as it was read; otherwise,
// or when the paste cannot go to the target, the write that checks its text is the road. A
// bare caret is written through accessibility: an insertion is one step.
TEST_F(ReplacementServiceTest, ASelectionIsPastedOverWhereAWriteWouldBeTwoUndoSteps) {
    const char* pasting = "INFO Replacement: pasting over the selection, one undo step.";
    const char* spliced = "INFO Replacement: AX value range update succeeded.";
    struct Case {
        const char* name;
        std::optional<std::string> selectedNow; // what the element's selection reads at the write
        std::string selectedText;               // what the read found
        bool targetFrontmost;
        std::vector<std::string> lines; // after the target line
        std::vector<std::string> keys;
    };
    const std::vector<Case> cases{
        {"the selection as read", "teh", "teh", true, {pasting}, {"release-modifiers", "ctrl+v"}},
        {"the selection changed", "te", "teh", true, {spliced}, {}},
        {"the selection unreadable", std::nullopt, "teh", true, {spliced}, {}},
        {"the paste withheld",
         "teh",
         "teh",
         false,
         {pasting, "INFO Replacement: target app did not become frontmost before paste.",
          "INFO Replacement: paste withheld; the target is not the frontmost application.", spliced},
         {}},
        {"a bare caret", "", "", true, {spliced}, {}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        rig.logger.clear();
        auto node = rig.accessibility.makeNode(SelectionTestRig::editorPid);
        pastedInto = node;
        rig.accessibility.setWriteBehaviour(node, AccessibleAttribute::value, Write::apply);
        rig.accessibility.setWriteBehaviour(node, AccessibleAttribute::selectedTextRange, Write::apply);
        rig.accessibility.set(node, AccessibleAttribute::value, std::string("\xF0\x9F\x98\x80 teh cat"));
        const auto length = static_cast<std::int64_t>(each.selectedText.size());
        rig.accessibility.set(node, AccessibleAttribute::selectedTextRange, AccessibleTextRange{3, length});
        if (each.selectedNow) {
            rig.accessibility.set(node, AccessibleAttribute::selectedText, *each.selectedNow);
        }
        rig.windows.setFrontmost(each.targetFrontmost ? SelectionTestRig::editorPid
                                                      : SelectionTestRig::ownPid);
        rig.windows.setActivationHook([&](std::int32_t) { return each.targetFrontmost; });
        const auto keysBefore = static_cast<std::ptrdiff_t>(rig.keyboard.events().size());
        EXPECT_TRUE(service.replaceSelection(
            SelectionContext{node, each.selectedText, TextRange{3, length}, SelectionTestRig::editorPid},
            "the"));
        auto lines = replacementLines();
        lines.erase(lines.begin());
        EXPECT_EQ(lines, each.lines);
        const auto keys = rig.keyboard.events();
        EXPECT_EQ(std::vector<std::string>(keys.begin() + keysBefore, keys.end()), each.keys);
        // Pasted or written, the selection (or the caret) took the answer.
        EXPECT_EQ(
            rig.accessibility.copyAttribute(*node, AccessibleAttribute::value),
            Platform::AccessibleValue(std::string(each.selectedText.empty() ? "\xF0\x9F\x98\x80 theteh cat"
                                                                            : "\xF0\x9F\x98\x80 the cat")));
        rig.clock.advance(4); // the paste's clipboard comes back
    }
}

TEST_F(ReplacementServiceTest, BrowsersArePastedIntoWithoutAnyAccessibilityWrite) {
    constexpr std::int32_t browserPid = 300;
    rig.processes.addProcess(browserPid, {1, std::filesystem::path("/usr/lib/chromium/chromium")});
    rig.windows.setFrontmost(SelectionTestRig::ownPid);
    rig.accessibility.setWriteBehaviour(field, AccessibleAttribute::value, Write::apply);
    rig.keyboard.setHook([this, pid = browserPid](const KeyChord& chord) {
        if (chord == KeyChord{true, false, false, "c"}) { // the page copies its selection
            rig.clock.schedule(0.02, [this, pid] { rig.clipboard.writeTextAsOtherOwner("teh", pid); });
            return;
        }
        rig.clock.schedule(0.005, [this] {
            if (auto fetched = rig.clipboard.fetchAsOtherProgram("text/plain;charset=utf-8")) {
                pasteInto(field, std::string(fetched->begin(), fetched->end()));
            }
        });
    });
    EXPECT_TRUE(service.replaceSelection(SelectionContext{field, "teh", TextRange{3, 3}, browserPid}, "the"));
    EXPECT_TRUE(rig.accessibility.writes().empty());
    const auto lines = replacementLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "INFO Replacement target pid=300 bundle=chromium");
    EXPECT_EQ(lines[1], "INFO Replacement: using paste fallback for browser/editor host process.");
    EXPECT_TRUE(lines[2].starts_with("INFO Replacement: the selection checked by a copy in ")) << lines[2];
    EXPECT_EQ(rig.windows.activations(), std::vector<std::int32_t>{browserPid});
}

// The answer comes trimmed; a line selected with its break, or an indented one, keeps them in
// the text written, so the line does not join the next one. The panel shows the answer as it is.
TEST_F(ReplacementServiceTest, TheWrittenTextKeepsTheSelectionsOwnEdges) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"He and me went to the market.\n", "He and I went to the market.", "He and I went to the market.\n"},
        {"    he and me went\n", "He and I went.", "    He and I went.\n"},
        {"\r\n\tteh cat ", "the cat", "\r\n\tthe cat "},
        {"teh line\n", "the line\n\n", "the line\n\n"}, // the answer's own edge stands
        {" teh", "  the", "  the"},
        {"teh", "the", "the"},
        {"line\n", "", ""}, // nothing to keep edges around
        {" \n ", "x", "x"}, // a selection of white space only has no edges
        {"", "x", "x"},
    };
    for (const auto& [selected, answer, written] : cases) {
        EXPECT_EQ(keepingSelectionEdges(selected, answer), written) << selected;
    }
    const std::string original = "Dear team,\nHe and me went to the market.\nThanks.";
    rig.accessibility.set(field, AccessibleAttribute::value, original);
    rig.accessibility.setWriteBehaviour(field, AccessibleAttribute::value, Write::apply);
    EXPECT_TRUE(service.replaceSelection(SelectionContext{field, "He and me went to the market.\n",
                                                          TextRange{11, 30}, SelectionTestRig::editorPid},
                                         "He and I went to the market."));
    EXPECT_EQ(rig.accessibility.copyAttribute(*field, AccessibleAttribute::value),
              Platform::AccessibleValue(std::string("Dear team,\nHe and I went to the market.\nThanks.")));
}

// A clipboard whose owner did not hand over every format can't be put back after a paste: no
// paste is made over it. Only a range read and still selected is written, through accessibility.
TEST_F(ReplacementServiceTest, NoPasteGoesOverAClipboardNotReadWhole) {
    constexpr std::int32_t browserPid = 300;
    rig.addBrowser(browserPid);
    rig.clipboard.setSnapshotsIncomplete("the owner did not answer for text/plain", true);
    rig.accessibility.setWriteBehaviour(field, AccessibleAttribute::value, Write::apply);
    rig.accessibility.set(field, AccessibleAttribute::selectedText, std::string("teh"));
    struct Case {
        const char* name;
        SelectionContext context;
        bool written;
    };
    const std::vector<Case> cases{
        {"read by copy", SelectionContext{nullptr, "teh", std::nullopt, browserPid}, false},
        {"a range not told", SelectionContext{field, "teh", std::nullopt, browserPid}, false},
        {"a range read and still selected", SelectionContext{field, "teh", TextRange{3, 3}, browserPid},
         true},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(service.replaceSelection(each.context, "the"), each.written);
        EXPECT_TRUE(rig.keyboard.posted().empty());
        EXPECT_FALSE(rig.clipboard.ownedByUs());
        EXPECT_EQ(rig.clipboard.restoreCount(), 0);
        EXPECT_TRUE(rig.logger.contains("INFO Replacement: clipboard read only in part (the owner did not "
                                        "answer for text/plain); no paste."));
    }
    EXPECT_EQ(rig.accessibility.copyAttribute(*field, AccessibleAttribute::value),
              Platform::AccessibleValue(std::string("\xF0\x9F\x98\x80 the cat")));
}

// A page script's select() widens the selection to the whole field and a browser's find moves
// it, without a word to the reader: a paste then would replace what the answer is not for. The
// selection is weighed as the paste key goes, with the target's window back (a focus handler
// selects then): by accessibility where the browser tells it (Chromium), by a copy in Firefox,
// whose accessibility goes on telling the selection read.
TEST_F(ReplacementServiceTest, NothingIsPastedOverASelectionOtherThanTheOneRead) {
    constexpr std::int32_t chromiumPid = 300, firefoxPid = 301;
    rig.processes.addProcess(chromiumPid, {1, std::filesystem::path("/usr/lib/chromium/chromium")});
    rig.addBrowser(firefoxPid);
    const std::string page = "alpha zanzibar bravo";
    rig.accessibility.set(field, AccessibleAttribute::value, page);
    std::string copied; // what the page's selection is, as Ctrl+C copies it
    std::int32_t browserPid = 0;
    rig.keyboard.setHook([&](const KeyChord& chord) {
        if (chord == KeyChord{true, false, false, "c"}) {
            rig.clock.schedule(0.03, [&] { rig.clipboard.writeTextAsOtherOwner(copied, browserPid); });
            return;
        }
        rig.clipboard.fetchAsOtherProgram("text/plain;charset=utf-8");
        rig.accessibility.set(field, AccessibleAttribute::value, std::string("alpha Zanzibar bravo"));
    });
    struct Case {
        const char* name;
        std::string selectedNow;
        AccessibleTextRange rangeNow;
        bool written;
        bool onActivation = false; // moved as the target's window comes back (a focus handler)
    };
    for (const std::int32_t browser : {chromiumPid, firefoxPid}) {
        browserPid = browser;
        const bool firefox = browserPid == firefoxPid;
        for (const Case& each : {Case{"widened by select()", page, {0, 20}, false},
                                 Case{"moved by find", "bravo", {15, 5}, false},
                                 Case{"widened by a focus handler's select()", page, {0, 20}, false, true},
                                 Case{"as read", "zanzibar", {6, 8}, true}}) {
            SCOPED_TRACE(std::string(firefox ? "Firefox, " : "Chromium, ") + each.name);
            rig.logger.clear();
            const std::size_t posted = rig.keyboard.posted().size();
            rig.accessibility.set(field, AccessibleAttribute::value, page);
            rig.clipboard.writeAsOtherOwner(userClipboard.items.front());
            rig.windows.setFrontmost(SelectionTestRig::editorPid);
            auto select = [&](const std::string& text, AccessibleTextRange range) {
                copied = text;
                if (!firefox) { // Firefox's accessibility tells the selection read, whatever it is
                    rig.accessibility.set(field, AccessibleAttribute::selectedText, text);
                    rig.accessibility.set(field, AccessibleAttribute::selectedTextRange, range);
                }
            };
            rig.accessibility.set(field, AccessibleAttribute::selectedText, std::string("zanzibar"));
            rig.accessibility.set(field, AccessibleAttribute::selectedTextRange, AccessibleTextRange{6, 8});
            if (!each.onActivation) {
                select(each.selectedNow, each.rangeNow);
            } else {
                copied = "zanzibar";
            }
            rig.windows.setActivationHook([&](std::int32_t pid) {
                rig.windows.setFrontmost(pid);
                select(each.selectedNow, each.rangeNow);
                return true;
            });
            EXPECT_EQ(service.replaceSelection(
                          SelectionContext{field, "zanzibar", TextRange{6, 8}, browserPid}, "Zanzibar"),
                      each.written);
            const auto keys = rig.keyboard.posted();
            EXPECT_EQ(std::count(keys.begin() + static_cast<std::ptrdiff_t>(posted), keys.end(),
                                 KeyChord{true, false, false, "v"}),
                      each.written ? 1 : 0);
            // Chromium's accessibility tells these moves by now: no copy is asked for.
            const bool copyChecked = firefox || each.written;
            EXPECT_EQ(std::count(keys.begin() + static_cast<std::ptrdiff_t>(posted), keys.end(),
                                 KeyChord{true, false, false, "c"}),
                      copyChecked ? 1 : 0);
            EXPECT_EQ(
                rig.logger.contains("INFO Replacement: the target's selection is not the one read; nothing "
                                    "written."),
                !each.written);
            EXPECT_EQ(rig.logger.contains("INFO Replacement: the selection checked by a copy in "),
                      copyChecked);
            rig.clock.advance(4);
            EXPECT_EQ(rig.clipboard.snapshot(), userClipboard);
        }
    }
    EXPECT_TRUE(rig.accessibility.writes().empty());
}

// A caret read in a browser: its copy copies nothing while nothing is selected, and the answer
// goes in at the caret; a page that has selected since (a focus handler's select()) copies its
// selection, and nothing is pasted over what the answer is not for.
TEST_F(ReplacementServiceTest, AnAnswerGoesInAtABrowsersCaretUnlessThePageHasSelectedSince) {
    constexpr std::int32_t firefoxPid = 301;
    rig.addBrowser(firefoxPid);
    rig.windows.setFrontmost(SelectionTestRig::ownPid);
    for (const std::string selectedNow : {"", "alpha bravo"}) {
        SCOPED_TRACE(selectedNow.empty() ? "nothing selected" : "the page selected all");
        rig.logger.clear();
        rig.clipboard.writeAsOtherOwner(userClipboard.items.front());
        rig.accessibility.set(field, AccessibleAttribute::value, std::string("alpha bravo"));
        rig.accessibility.set(field, AccessibleAttribute::selectedText, std::string());
        rig.accessibility.set(field, AccessibleAttribute::selectedTextRange, AccessibleTextRange{6, 0});
        const std::size_t posted = rig.keyboard.posted().size();
        rig.keyboard.setHook([&](const KeyChord& chord) {
            if (chord == KeyChord{true, false, false, "c"}) {
                if (!selectedNow.empty()) { // Firefox's accessibility goes on telling the caret
                    rig.clock.schedule(0.03,
                                       [&] { rig.clipboard.writeTextAsOtherOwner(selectedNow, firefoxPid); });
                }
                return;
            }
            if (auto fetched = rig.clipboard.fetchAsOtherProgram("text/plain;charset=utf-8")) {
                pasteInto(field, std::string(fetched->begin(), fetched->end()));
            }
        });
        const bool written =
            service.replaceSelection(SelectionContext{field, "", TextRange{6, 0}, firefoxPid}, "charlie ");
        EXPECT_EQ(written, selectedNow.empty());
        const auto keys = rig.keyboard.posted();
        EXPECT_EQ(std::count(keys.begin() + static_cast<std::ptrdiff_t>(posted), keys.end(),
                             KeyChord{true, false, false, "v"}),
                  written ? 1 : 0);
        EXPECT_EQ(rig.accessibility.copyAttribute(*field, AccessibleAttribute::value),
                  Platform::AccessibleValue(std::string(written ? "alpha charlie bravo" : "alpha bravo")));
        rig.clock.advance(4);
        EXPECT_EQ(rig.clipboard.snapshot(), userClipboard);
    }
}

// A browser asks for the clipboard at Ctrl+V even over a page that can't be edited: the fetch
// is no write where the element's text can be read back, and the caller keeps the answer. Where
// the text can't be read, the fetch is all there is.
TEST_F(ReplacementServiceTest, APasteCountsOnlyWhereTheTargetsTextShowsTheAnswer) {
    constexpr std::int32_t browserPid = 300;
    rig.processes.addProcess(browserPid, {1, std::filesystem::path("/usr/lib/chromium/chromium")});
    struct Case {
        const char* name;
        std::optional<double> insertsAfter; // seconds after its fetch; none: nothing changes
        bool readable;
        bool written;
        bool readsEmpty = false;
    };
    for (const Case& each : {Case{"an editable field", 0.3, true, true},
                             Case{"a paragraph that can't be edited", std::nullopt, true, false},
                             Case{"a text that can't be read back", std::nullopt, false, true},
                             Case{"a text that reads empty around its selection (a GTK 4 entry)",
                                  std::nullopt, true, true, true}}) {
        SCOPED_TRACE(each.name);
        rig.logger.clear();
        auto node = rig.accessibility.makeNode(browserPid);
        if (each.readable) {
            rig.accessibility.set(node, AccessibleAttribute::value,
                                  std::string(each.readsEmpty ? "" : "Explain teh cat."));
        }
        rig.accessibility.set(node, AccessibleAttribute::selectedText, std::string("teh"));
        rig.keyboard.setHook([&](const KeyChord& chord) {
            if (chord == KeyChord{true, false, false, "c"}) { // the page copies its selection
                rig.clipboard.writeTextAsOtherOwner("teh", browserPid);
                return;
            }
            rig.clipboard.fetchAsOtherProgram("text/plain;charset=utf-8");
            if (each.insertsAfter) {
                rig.clock.schedule(*each.insertsAfter, [&] {
                    rig.accessibility.set(node, AccessibleAttribute::value, std::string("Explain the cat."));
                });
            }
        });
        EXPECT_EQ(service.replaceSelection(SelectionContext{node, "teh", TextRange{8, 3}, browserPid}, "the"),
                  each.written);
        EXPECT_EQ(rig.logger.contains("INFO Replacement: the target asked for the answer but its text does "
                                      "not show it; not written."),
                  !each.written);
        rig.clock.advance(4);
        EXPECT_EQ(rig.clipboard.snapshot(), userClipboard);
    }
}

// Read by a copy (the accessibility read lost the race), a word of a page: where accessibility
// tells the page's focus, a document that can't be edited takes no paste key and the caller keeps
// the answer, and an editable field counts once its text shows the answer. A browser's stand-in
// document, empty while its page reaches accessibility, and a browser without accessibility tell
// nothing: the fetch is all there is.
TEST_F(ReplacementServiceTest, AWordReadByACopyIsPastedOnlyWhereThePagesFocusCanTakeIt) {
    constexpr std::int32_t browserPid = 300;
    rig.addBrowser(browserPid);
    enum class Focus { document, standIn, field, untold };
    struct Case {
        const char* name;
        Focus focus;
        bool keyPosted;
        bool written;
    };
    for (const Case& each : {Case{"a page that can't be edited", Focus::document, false, false},
                             Case{"a field", Focus::field, true, true},
                             Case{"the stand-in of a page still loading", Focus::standIn, true, true},
                             Case{"a browser without accessibility", Focus::untold, true, true}}) {
        SCOPED_TRACE(each.name);
        auto focus = rig.accessibility.makeNode(browserPid);
        rig.accessibility.set(focus, AccessibleAttribute::editable, each.focus == Focus::field);
        if (each.focus == Focus::document) {
            rig.accessibility.addChild(focus, rig.accessibility.makeNode(browserPid));
        }
        if (each.focus == Focus::field) {
            rig.accessibility.set(focus, AccessibleAttribute::value, std::string("Explain teh cat."));
        }
        rig.accessibility.set(rig.accessibility.application(browserPid), AccessibleAttribute::focusedElement,
                              each.focus == Focus::untold ? Platform::AccessibleElementRef() : focus);
        rig.keyboard.setHook([&](const KeyChord& chord) {
            if (chord == KeyChord{true, false, false, "c"}) { // the page copies its selection
                rig.clipboard.writeTextAsOtherOwner("teh", browserPid);
                return;
            }
            rig.clipboard.fetchAsOtherProgram("text/plain;charset=utf-8");
            if (each.focus == Focus::field) {
                rig.accessibility.set(focus, AccessibleAttribute::value, std::string("Explain the cat."));
            }
        });
        const std::size_t keysBefore = rig.keyboard.posted().size();
        EXPECT_EQ(service.replaceSelection(SelectionContext{nullptr, "teh", std::nullopt, browserPid}, "the"),
                  each.written);
        EXPECT_EQ(rig.keyboard.posted().size() > keysBefore, each.keyPosted);
        rig.clock.advance(4);
        EXPECT_EQ(rig.clipboard.snapshot(), userClipboard);
    }
}

TEST_F(ReplacementServiceTest, TheClipboardComesBackOnceTheTargetHasFetchedThePaste) {
    EXPECT_TRUE(service.replaceSelection(
        SelectionContext{nullptr, "teh", std::nullopt, SelectionTestRig::editorPid}, "answer"));
    EXPECT_EQ(rig.clipboard.text(), "answer");
    rig.clock.advance(0.2);
    EXPECT_EQ(rig.clipboard.text(), "answer"); // fetched, but not yet a quarter second after the keys
    rig.clock.advance(0.2);
    EXPECT_EQ(rig.clipboard.snapshot(), userClipboard);
    EXPECT_EQ(rig.clock.pendingCount(), 0u);
}

// The key went out but the target never asked for the answer: it was not written, and the caller
// hears so, also where another program (a clipboard manager reads every new clipboard) fetched it
// meanwhile. A target that asks late, within the hand-back's time, still gets the answer, never
// the user's clipboard.
TEST_F(ReplacementServiceTest, APasteTheTargetNeverAskedForIsNotWritten) {
    constexpr std::int32_t managerPid = 777;
    struct Case {
        const char* name;
        std::optional<double> fetchAfter; // seconds after the key; none: never
        bool written;
        std::optional<std::int32_t> asker = {}; // who fetches (none: the target)
    };
    for (const Case& c : {Case{"never asked", std::nullopt, false}, Case{"asked late", 2.5, true},
                          Case{"only a clipboard manager asked", 0.05, false, managerPid}}) {
        SCOPED_TRACE(c.name);
        SelectionTestRig rig;
        ReplacementService service{rig.platform(), rig.classifier, rig.logger};
        rig.clipboard.writeAsOtherOwner(userClipboard.items.front());
        std::optional<Platform::ClipboardBytes> fetched;
        rig.keyboard.setHook([&](const KeyChord&) {
            if (c.fetchAfter) {
                rig.clock.schedule(*c.fetchAfter, [&] {
                    fetched = rig.clipboard.fetchAsOtherProgram(
                        "text/plain;charset=utf-8", c.asker.value_or(SelectionTestRig::editorPid));
                });
            }
        });
        EXPECT_EQ(service.replaceSelection(
                      SelectionContext{nullptr, "", std::nullopt, SelectionTestRig::editorPid}, "x"),
                  c.written);
        rig.clock.advance(4);
        EXPECT_EQ(rig.clipboard.snapshot(), userClipboard);
        EXPECT_EQ(fetched, c.fetchAfter ? std::optional(bytes("x")) : std::nullopt);
        EXPECT_EQ(rig.logger.contains(
                      "INFO Replacement: the target never asked for the pasted text; it was not written."),
                  !c.written);
    }
}

// A busy target handles the paste key after the hand-back's time, once the write was told not
// written: what it gets when it asks is nothing, never the answer the panel says was not written
// nor the user's old clipboard, while every other program gets the user's clipboard. The hold ends
// once the target asked, when it is gone or the user acted in another program, and the user's
// clipboard is served as after any restore; another program's copy meanwhile stays.
TEST_F(ReplacementServiceTest, ATargetAskingAfterTheWriteWasToldNotWrittenGetsNothing) {
    struct Case {
        const char* name;
        double after; // seconds after the paste key
        std::function<void(SelectionTestRig&, Platform::FakePasteHold&)> event;
        std::optional<std::string> targetGets; // when it asks right after the event
        Platform::ClipboardSnapshot clipboardAfter;
        bool managerReads = false; // another program fetches the answer right after the key
    };
    auto asks = [](SelectionTestRig&, Platform::FakePasteHold&) {};
    const Platform::ClipboardSnapshot othersCopy{{{{"text/plain;charset=utf-8", bytes("theirs")}}}};
    const std::vector<Case> cases{
        {"asks 4 s late", 4, asks, std::nullopt, userClipboard},
        {"asks 4 s late, a clipboard manager having read the answer at once", 4, asks, std::nullopt,
         userClipboard, true},
        {"asks 25 s late", 25, asks, std::nullopt, userClipboard},
        {"another program copies", 5,
         [](SelectionTestRig&, Platform::FakePasteHold& hold) { hold.takeAsOtherProgram("theirs"); },
         std::nullopt, othersCopy},
        {"the target is gone", 5,
         [](SelectionTestRig& rig, Platform::FakePasteHold&) {
             rig.processes.removeProcess(SelectionTestRig::editorPid);
         },
         std::nullopt, userClipboard},
        {"the user acts in another program", 5,
         [](SelectionTestRig& rig, Platform::FakePasteHold&) {
             rig.windows.setKeyboardFocus(555);
             rig.presses.press();
         },
         std::nullopt, userClipboard},
    };
    TestSupport::qtApplication(); // the hand-back restores from the GUI thread
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        SelectionTestRig rig;
        Platform::FakePasteHold hold{rig.clipboard};
        ReplacementService service{rig.platform(), rig.classifier, rig.logger, PasteRestoreTiming(), &hold};
        rig.clipboard.writeAsOtherOwner(userClipboard.items.front());
        std::optional<std::string> got = "never asked";
        rig.keyboard.setHook([&](const KeyChord&) {
            if (each.managerReads) {
                rig.clock.schedule(
                    0.01, [&] { rig.clipboard.fetchAsOtherProgram("text/plain;charset=utf-8", 777); });
            }
            rig.clock.schedule(each.after, [&] { each.event(rig, hold); });
            rig.clock.schedule(each.after + 2 * LatePaste::pollInterval, [&] { got = hold.askAsTarget(); });
        });
        EXPECT_FALSE(service.replaceSelection(
            SelectionContext{nullptr, "teh", std::nullopt, SelectionTestRig::editorPid}, "answer"));
        EXPECT_EQ(hold.heldFor(), SelectionTestRig::editorPid);
        EXPECT_EQ(rig.clipboard.snapshot(), userClipboard); // as every other program sees it
        rig.clock.advance(each.after + 1);
        EXPECT_EQ(got, each.targetGets);
        EXPECT_EQ(hold.heldFor(), std::nullopt);
        EXPECT_EQ(rig.clipboard.snapshot(), each.clipboardAfter);
        EXPECT_EQ(rig.clipboard.ownedByUs(), each.clipboardAfter == userClipboard);
    }
}

TEST_F(ReplacementServiceTest, ANewerCopyByTheUserIsNeverOverwritten) {
    EXPECT_TRUE(service.replaceSelection(
        SelectionContext{nullptr, "", std::nullopt, SelectionTestRig::editorPid}, "x"));
    rig.clock.advance(0.1);
    rig.clipboard.writeTextAsOtherOwner("copied by the user meanwhile");
    rig.clock.advance(4);
    EXPECT_EQ(rig.clipboard.text(), "copied by the user meanwhile");
    EXPECT_EQ(replacementLines().back(),
              "INFO Replacement: clipboard changed after the paste; previous contents not restored.");
}

TEST_F(ReplacementServiceTest, NoPasteGoesToAnApplicationThatIsNotTheTarget) {
    rig.windows.setActivationHook([](std::int32_t) { return true; });
    rig.windows.setFrontmost(SelectionTestRig::ownPid);
    EXPECT_FALSE(service.replaceSelection(
        SelectionContext{nullptr, "", std::nullopt, SelectionTestRig::editorPid}, "x"));
    EXPECT_TRUE(rig.keyboard.posted().empty());
    EXPECT_EQ(rig.clipboard.snapshot(), userClipboard);
    const auto lines = replacementLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "INFO Replacement: target app did not become frontmost before paste."),
              lines.end());
    EXPECT_GE(rig.clock.elapsed(), 0.45);
}

// The target is marked active before it holds the keyboard: the key waits for the focus, and goes
// nowhere while another program holds it.
TEST_F(ReplacementServiceTest, ThePasteKeyWaitsUntilTheTargetHoldsTheKeyboard) {
    struct Case {
        const char* name;
        std::optional<double> focusAfter; // seconds after the activation; none: never
    };
    for (const Case& c : {Case{"a moment later", 0.2}, Case{"never", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        SelectionTestRig rig;
        ReplacementService service{rig.platform(), rig.classifier, rig.logger};
        rig.clipboard.writeAsOtherOwner(userClipboard.items.front());
        rig.windows.setFrontmost(SelectionTestRig::ownPid);
        rig.windows.setKeyboardFocus(SelectionTestRig::ownPid);
        if (c.focusAfter) {
            rig.clock.schedule(*c.focusAfter, [&] { rig.windows.setKeyboardFocus(std::nullopt); });
        }
        std::vector<std::int32_t> focusAtKeys;
        rig.keyboard.setHook([&](const KeyChord&) {
            focusAtKeys.push_back(rig.windows.keyboardFocusProcessID());
            rig.clipboard.fetchAsOtherProgram("text/plain;charset=utf-8");
        });
        EXPECT_EQ(service.replaceSelection(
                      SelectionContext{nullptr, "", std::nullopt, SelectionTestRig::editorPid}, "x"),
                  c.focusAfter.has_value());
        EXPECT_EQ(focusAtKeys, c.focusAfter ? std::vector<std::int32_t>{SelectionTestRig::editorPid}
                                            : std::vector<std::int32_t>{});
        rig.clock.advance(4);
        EXPECT_EQ(rig.clipboard.snapshot(), userClipboard);
        EXPECT_EQ(rig.logger.contains(
                      "INFO Replacement: paste withheld; the target does not hold the keyboard focus."),
                  !c.focusAfter);
    }
}

TEST_F(ReplacementServiceTest, WithoutATargetThereIsNoActivationOnlyAShortPause) {
    rig.processes.addProcess(555, {1, std::filesystem::path("/usr/bin/other")});
    rig.windows.setFrontmost(555);
    std::vector<double> pausesBeforeTheKey;
    rig.keyboard.setHook([&](const KeyChord&) {
        // Turns of the loop while the clipboard is read on its own thread take no time.
        std::ranges::copy_if(rig.clock.pauses(), std::back_inserter(pausesBeforeTheKey),
                             [](double pause) { return pause > 0; });
        rig.clipboard.fetchAsOtherProgram("text/plain;charset=utf-8");
    });
    EXPECT_TRUE(service.replaceSelection(SelectionContext{nullptr, "", std::nullopt, 0}, "x"));
    EXPECT_TRUE(rig.windows.activations().empty());
    EXPECT_EQ(pausesBeforeTheKey, std::vector<double>{0.08});
    EXPECT_EQ(replacementLines().front(), "INFO Replacement target pid=0");
}

TEST_F(ReplacementServiceTest, AClipboardThatRefusesTheTextFails) {
    rig.clipboard.setRefusesWrites(true);
    EXPECT_FALSE(service.replaceSelection(
        SelectionContext{nullptr, "", std::nullopt, SelectionTestRig::editorPid}, "x"));
    EXPECT_TRUE(rig.logger.contains("ERROR Replacement: failed to stage paste text on clipboard."));
    EXPECT_TRUE(rig.keyboard.posted().empty());
}

// A word processor pastes text over several table cells after each cell's own text: such a
// selection is left as it is, with no key sent and the clipboard untouched.
TEST_F(ReplacementServiceTest, ASelectionAcrossTableCellsIsNeverWritten) {
    SelectionContext context{nullptr, "Me and him\ngoes to the harbour.", std::nullopt,
                             SelectionTestRig::editorPid};
    context.acrossTableCells = true;
    EXPECT_FALSE(service.replaceSelection(context, "answer"));
    EXPECT_TRUE(rig.keyboard.posted().empty());
    EXPECT_TRUE(rig.windows.activations().empty());
    EXPECT_EQ(rig.clipboard.snapshot(), userClipboard);
}

TEST_F(ReplacementServiceTest, TerminalsGetTheirOwnPasteKeysOrNone) {
    rig.processes.addProcess(601, {1, std::filesystem::path("/usr/bin/konsole")});
    rig.processes.addProcess(600, {1, std::filesystem::path("/usr/bin/xterm")});
    EXPECT_TRUE(service.replaceSelection(SelectionContext{nullptr, "", std::nullopt, 601}, "x"));
    EXPECT_EQ(rig.keyboard.posted().back(), (KeyChord{true, true, false, "v"}));
    rig.clock.advance(4);
    // xterm has no paste key that is safe to send: it is not even brought forward (that would
    // take the keyboard from the panel), and the log says why.
    const auto activationsBefore = rig.windows.activations().size();
    EXPECT_FALSE(service.replaceSelection(SelectionContext{nullptr, "", std::nullopt, 600}, "x"));
    EXPECT_EQ(rig.keyboard.posted().size(), 1u);
    EXPECT_EQ(rig.clipboard.snapshot(), userClipboard);
    EXPECT_EQ(rig.windows.activations().size(), activationsBefore);
    EXPECT_EQ(replacementLines().back(),
              "INFO Replacement: paste withheld; the terminal has no paste key that is safe to send.");
    // Without a known target the keys would go to whatever is frontmost: xterm still gets none.
    rig.windows.setFrontmost(600);
    EXPECT_FALSE(service.replaceSelection(SelectionContext{nullptr, "", std::nullopt, 0}, "x"));
    EXPECT_EQ(rig.keyboard.posted().size(), 1u);
    EXPECT_EQ(replacementLines().back(),
              "INFO Replacement: paste withheld; the terminal has no paste key that is safe to send.");
    EXPECT_EQ(rig.linesStartingWith("INFO Replacement target pid=601").size(), 1u);
    EXPECT_EQ(rig.linesStartingWith("INFO Replacement target pid=700 bundle=unresolved").size(), 0u);
    service.replaceSelection(SelectionContext{nullptr, "", std::nullopt, 700}, "x");
    EXPECT_EQ(rig.linesStartingWith("INFO Replacement target pid=700 bundle=unresolved").size(), 1u);
}

} // namespace
