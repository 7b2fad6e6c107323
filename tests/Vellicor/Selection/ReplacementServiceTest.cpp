#include "Vellicor/Selection/ReplacementService.h"

#include "Vellicor/Selection/SelectionTestRig.h"

#include <gtest/gtest.h>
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

    void SetUp() override {
        rig.clipboard.writeAsOtherOwner(userClipboard.items.front());
        rig.accessibility.set(field, AccessibleAttribute::value, std::string("\xF0\x9F\x98\x80 teh cat"));
        rig.accessibility.set(field, AccessibleAttribute::selectedTextRange, AccessibleTextRange{3, 3});
        rig.accessibility.setWriteBehaviour(field, AccessibleAttribute::selectedTextRange, Write::apply);
        // The target pastes when it gets Ctrl+V: it fetches our text a little later.
        rig.keyboard.setHook([this](const KeyChord&) {
            rig.clock.schedule(0.005,
                               [this] { rig.clipboard.fetchAsOtherProgram("text/plain;charset=utf-8"); });
        });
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
    const std::string answer = "the \xF0\x9F\x90\x88"; // six UTF-16 units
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
          original,
          {"selectedText=the", "value=" + original, "selectedTextRange=3,3"},
          {putBack, toPaste}}},
        {"selected text wrong, not put back",
         {std::nullopt, Write::fail, 0, 1},
         {false, "\xF0\x9F\x98\x80 thethe cat", {"selectedText=the", "value=" + original}, {notPutBack}}},
    };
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
        rig.accessibility.setWritesInOneUndoStep(node, false);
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
        // Pasted: the fake target's text is left to the paste. Written: the selection, or the
        // caret, took the answer.
        EXPECT_EQ(
            rig.accessibility.copyAttribute(*node, AccessibleAttribute::value),
            Platform::AccessibleValue(std::string(!each.keys.empty()          ? "\xF0\x9F\x98\x80 teh cat"
                                                  : each.selectedText.empty() ? "\xF0\x9F\x98\x80 theteh cat"
                                                                              : "\xF0\x9F\x98\x80 the cat")));
        rig.clock.advance(4); // the paste's clipboard comes back
    }
}

TEST_F(ReplacementServiceTest, BrowsersArePastedIntoWithoutAnyAccessibilityWrite) {
    constexpr std::int32_t browserPid = 300;
    rig.addBrowser(browserPid);
    rig.windows.setFrontmost(SelectionTestRig::ownPid);
    rig.accessibility.setWriteBehaviour(field, AccessibleAttribute::value, Write::apply);
    EXPECT_TRUE(service.replaceSelection(SelectionContext{field, "teh", TextRange{3, 3}, browserPid}, "the"));
    EXPECT_TRUE(rig.accessibility.writes().empty());
    EXPECT_EQ(replacementLines(),
              (std::vector<std::string>{
                  "INFO Replacement target pid=300 bundle=firefox-esr",
                  "INFO Replacement: using paste fallback for browser/editor host process."}));
    EXPECT_EQ(rig.windows.activations(), std::vector<std::int32_t>{browserPid});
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

// The key went out but nothing asked for the answer: it was not written, and the caller hears
// so. A target that asks late, within the hand-back's time, still gets the answer, never the
// user's clipboard.
TEST_F(ReplacementServiceTest, APasteTheTargetNeverAskedForIsNotWritten) {
    struct Case {
        const char* name;
        std::optional<double> fetchAfter; // seconds after the key; none: never
        bool written;
    };
    for (const Case& c : {Case{"never asked", std::nullopt, false}, Case{"asked late", 2.5, true}}) {
        SCOPED_TRACE(c.name);
        SelectionTestRig rig;
        ReplacementService service{rig.platform(), rig.classifier, rig.logger};
        rig.clipboard.writeAsOtherOwner(userClipboard.items.front());
        std::optional<Platform::ClipboardBytes> fetched;
        rig.keyboard.setHook([&](const KeyChord&) {
            if (c.fetchAfter) {
                rig.clock.schedule(*c.fetchAfter, [&] {
                    fetched = rig.clipboard.fetchAsOtherProgram("text/plain;charset=utf-8");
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
        pausesBeforeTheKey = rig.clock.pauses();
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
