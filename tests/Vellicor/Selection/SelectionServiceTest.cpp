#include "Vellicor/Selection/SelectionService.h"

#include "Vellicor/Selection/SelectionTestRig.h"

#include <gtest/gtest.h>

using namespace Vellicor;
using Platform::AccessibleAttribute;
using Platform::AccessibleElementRef;
using Platform::AccessibleTextRange;
using TestSupport::SelectionTestRig;

namespace {

class SelectionServiceTest : public ::testing::Test {
protected:
    SelectionTestRig rig;
    SelectionService service{rig.platform(), rig.classifier, rig.logger};

    Platform::FakeAccessibility::NodeRef textField(std::int32_t pid, const std::string& value,
                                                   AccessibleTextRange range) {
        auto node = rig.accessibility.makeNode(pid);
        rig.accessibility.set(node, AccessibleAttribute::role, std::string("text"));
        rig.accessibility.set(node, AccessibleAttribute::value, value);
        rig.accessibility.set(node, AccessibleAttribute::selectedTextRange, range);
        rig.accessibility.set(node, AccessibleAttribute::editable, true);
        return node;
    }

    void focus(std::int32_t pid, const Platform::FakeAccessibility::NodeRef& node) {
        rig.accessibility.set(rig.accessibility.application(pid), AccessibleAttribute::focusedElement,
                              AccessibleElementRef(node));
    }

    SelectionResult fetch(std::optional<std::int32_t> pid, bool fallback = false, bool insertion = true) {
        return service.fetchSelection(pid, fallback, SelectionTestRig::ownPid, "AB12CD34", insertion, {});
    }
};

TEST_F(SelectionServiceTest, AnOffAccessibilitySwitchIsTurnedOnOnceAndLogged) {
    auto field = textField(SelectionTestRig::editorPid, "some words", {5, 5});
    rig.accessibility.set(field, AccessibleAttribute::selectedText, std::string("words"));
    focus(SelectionTestRig::editorPid, field);
    rig.accessibility.setEnabled(false);

    SelectionResult result = fetch(SelectionTestRig::editorPid);
    ASSERT_TRUE(result.context);
    EXPECT_EQ(result.context->selectedText, "words");
    EXPECT_FALSE(result.needsPermission);
    fetch(SelectionTestRig::editorPid);
    EXPECT_EQ(rig.accessibility.enableRequestCount(), 1);
    EXPECT_EQ(
        rig.logger.lines(),
        std::vector<std::string>{"INFO Selection detect [AB12CD34] accessibility-enabled context=fetch"});
}

// Where the switch cannot be turned on, the copy still reads a terminal's selection (PRIMARY).
TEST_F(SelectionServiceTest, WithoutAccessibilityTheFallbackStillCopies) {
    constexpr std::int32_t xterm = 600;
    rig.processes.addProcess(xterm, {1, std::filesystem::path("/usr/bin/xterm")});
    rig.windows.setFrontmost(xterm);
    rig.windows.setPrimarySelectionOwner(xterm);
    rig.clipboard.setPrimarySelectionText("tail -f /var/log/syslog");
    rig.accessibility.setEnabled(false);
    rig.accessibility.setRefusesEnabling(true);

    SelectionResult result = fetch(xterm, true);
    ASSERT_TRUE(result.context);
    EXPECT_EQ(result.context->selectedText, "tail -f /var/log/syslog");
    EXPECT_EQ(result.context->pid, xterm);
    EXPECT_FALSE(result.needsPermission);
    EXPECT_TRUE(rig.keyboard.posted().empty());
    EXPECT_TRUE(rig.logger.contains("INFO Selection detect [AB12CD34] permission-missing context=fetch"));
}

TEST_F(SelectionServiceTest, MissingPermissionReadsNothingAndLogsOnce) {
    rig.accessibility.setEnabled(false);
    rig.accessibility.setRefusesEnabling(true);
    SelectionResult result = fetch(SelectionTestRig::editorPid);
    EXPECT_TRUE(result.needsPermission);
    EXPECT_FALSE(result.context);
    EXPECT_EQ(rig.accessibility.readCount(), 0);
    EXPECT_EQ(rig.logger.lines(),
              std::vector<std::string>{"INFO Selection detect [AB12CD34] permission-missing context=fetch"});

    service.fetchSelection(SelectionTestRig::editorPid, false, std::nullopt, std::nullopt, true, {});
    EXPECT_EQ(rig.logger.lines().back(), "INFO Selection detect permission-missing context=fetch");
}

TEST_F(SelectionServiceTest, SelectedTextComesWithItsUtf16RangeAndTheTargetPid) {
    auto field = textField(SelectionTestRig::editorPid, "Hi \xF0\x9F\x98\x80 world", {6, 5});
    rig.accessibility.set(field, AccessibleAttribute::selectedText, std::string("world"));
    focus(SelectionTestRig::editorPid, field);

    SelectionResult result = fetch(SelectionTestRig::editorPid);
    ASSERT_TRUE(result.context);
    EXPECT_EQ(result.context->selectedText, "world");
    EXPECT_EQ(result.context->selectedRange, (TextRange{6, 5}));
    EXPECT_EQ(result.context->pid, SelectionTestRig::editorPid);
    EXPECT_EQ(result.context->element.get(), field.get());
    EXPECT_FALSE(result.needsPermission);
}

// Every lookup is a round trip to the application, and every call a hand-off to the thread that
// asks: a selection in the focused element is read without asking for the system's focus, the
// focused window or their parents first, and the element's facts are asked together, once each.
TEST_F(SelectionServiceTest, ASelectionInTheFocusedElementTakesOnlyItsOwnReads) {
    auto field = textField(SelectionTestRig::editorPid, "one two", {4, 3});
    rig.accessibility.set(field, AccessibleAttribute::selectedText, std::string("two"));
    focus(SelectionTestRig::editorPid, field);
    auto window = rig.accessibility.makeNode(SelectionTestRig::editorPid);
    rig.accessibility.addChild(window, field);
    rig.accessibility.set(rig.accessibility.application(SelectionTestRig::editorPid),
                          AccessibleAttribute::focusedWindow, AccessibleElementRef(window));
    rig.accessibility.set(rig.accessibility.systemWide(), AccessibleAttribute::focusedElement,
                          AccessibleElementRef(field));

    const int before = rig.accessibility.readCount(), callsBefore = rig.accessibility.callCount();
    SelectionResult result = fetch(SelectionTestRig::editorPid);
    ASSERT_TRUE(result.context);
    EXPECT_EQ(result.context->selectedText, "two");
    EXPECT_EQ(rig.accessibility.readCount() - before, 6)
        << "the focused element, its text, its range, whether the selection spans table cells or goes "
           "on elsewhere, its caret";
    EXPECT_EQ(rig.accessibility.callCount() - callsBefore, 3)
        << "the focused element; the text and its range; what bounds it";
}

// A word processor's paragraph holds only its part of a selection that goes on into the next
// one. Neither its parent, nor a copy, nor a later pass may stand in: a write would replace a
// part, or the whole with an answer to a part. Nothing is read, and the caller is told why.
TEST_F(SelectionServiceTest, ASelectionGoingOnIntoOtherParagraphsIsNotReadInPart) {
    auto document = rig.accessibility.makeNode(SelectionTestRig::editorPid);
    rig.accessibility.set(document, AccessibleAttribute::selectedText, std::string("team,\nMe and"));
    auto paragraph = textField(SelectionTestRig::editorPid, "Me and him goes to the theatre.", {0, 6});
    rig.accessibility.set(paragraph, AccessibleAttribute::selectedText, std::string("Me and"));
    rig.accessibility.addChild(document, paragraph);
    focus(SelectionTestRig::editorPid, paragraph);
    rig.copiesOnCtrlC("team,\nMe and");

    for (bool fallback : {false, true}) {
        SCOPED_TRACE(fallback ? "with the copy allowed" : "accessibility only");
        rig.accessibility.set(paragraph, AccessibleAttribute::selectionGoesOnElsewhere, true);
        SelectionResult result = fetch(SelectionTestRig::editorPid, fallback);
        EXPECT_FALSE(result.context);
        EXPECT_TRUE(result.selectionUnread);
        EXPECT_FALSE(result.needsPermission);
        EXPECT_TRUE(rig.keyboard.posted().empty()) << "no copy was sent";
        EXPECT_EQ(rig.logger.lines().back(),
                  "INFO Selection detect [AB12CD34] selection-unread pid=100 role=text subrole=none");

        // Within one paragraph the same selection is read as usual.
        rig.accessibility.set(paragraph, AccessibleAttribute::selectionGoesOnElsewhere, false);
        result = fetch(SelectionTestRig::editorPid, fallback);
        ASSERT_TRUE(result.context);
        EXPECT_EQ(result.context->selectedText, "Me and");
        EXPECT_FALSE(result.selectionUnread);
    }
}

// A selection across a word processor's table cells: the focused cell's paragraph holds its own
// part. PRIMARY holds every cell's text and is read, marked as spanning cells so it is never
// written; without it nothing stands in.
TEST_F(SelectionServiceTest, ASelectionAcrossTableCellsIsReadWholeAndMarked) {
    auto paragraph = textField(SelectionTestRig::editorPid, "goes to the harbour.", {0, 20});
    rig.accessibility.set(paragraph, AccessibleAttribute::selectedText, std::string("goes to the harbour."));
    rig.accessibility.set(paragraph, AccessibleAttribute::caretOffset, std::int64_t{20});
    rig.accessibility.set(paragraph, AccessibleAttribute::selectionSpansTableCells, true);
    focus(SelectionTestRig::editorPid, paragraph);
    rig.windows.setPrimarySelectionOwner(SelectionTestRig::editorPid);
    rig.clipboard.setPrimarySelectionText("Me and him\ngoes to the harbour.\n");

    SelectionResult result = fetch(SelectionTestRig::editorPid);
    ASSERT_TRUE(result.context);
    EXPECT_EQ(result.context->selectedText, "Me and him\ngoes to the harbour.\n");
    EXPECT_TRUE(result.context->acrossTableCells);
    EXPECT_FALSE(result.context->element);

    rig.clipboard.setPrimarySelectionText(std::nullopt);
    result = fetch(SelectionTestRig::editorPid, true);
    EXPECT_FALSE(result.context);
    EXPECT_TRUE(result.selectionUnread);
    EXPECT_TRUE(rig.keyboard.posted().empty()) << "no copy was sent";
}

// A spreadsheet's cell editor tells its caret but not its selection, and its PRIMARY outlives
// the selection. PRIMARY's text in the cell may be selected or stale: the panel says the
// selection could not be read, and no answer is written at the caret. Other text is no
// selection there.
TEST_F(SelectionServiceTest, ACellEditorHidingItsSelectionIsNotReadFromPrimary) {
    const std::string cell = "Me and him goes to the market.";
    struct Case {
        const char* name;
        std::int64_t caret;
        std::string primary;
        bool selectionUnread;
    };
    const std::vector<Case> cases{
        {"running up to the caret", 30, "the market.", true},
        {"away from the caret", 30, "Me and him", true},
        {"not in the cell", 30, "Dear team,", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto paragraph = textField(SelectionTestRig::editorPid, cell, {c.caret, 0});
        rig.accessibility.set(paragraph, AccessibleAttribute::role, std::string("paragraph"));
        rig.accessibility.set(paragraph, AccessibleAttribute::selectionUntold, true);
        focus(SelectionTestRig::editorPid, paragraph);
        rig.windows.setPrimarySelectionOwner(SelectionTestRig::editorPid);
        rig.clipboard.setPrimarySelectionText(c.primary);

        SelectionResult result = fetch(SelectionTestRig::editorPid);
        EXPECT_EQ(result.selectionUnread, c.selectionUnread);
        EXPECT_EQ(result.context.has_value(), !c.selectionUnread);
        if (result.context) {
            EXPECT_EQ(result.context->selectedText, "") << "the caret, nothing selected";
        }
    }
}

TEST_F(SelectionServiceTest, RangeSourcesAreTriedInOrderAndTheValueIsSlicedInUtf16) {
    // No selected-text attribute: the range is read, then the value sliced past an emoji.
    auto field = textField(SelectionTestRig::editorPid, "\xF0\x9F\x98\x80 fix this", {3, 3});
    focus(SelectionTestRig::editorPid, field);
    SelectionResult result = fetch(SelectionTestRig::editorPid);
    ASSERT_TRUE(result.context);
    EXPECT_EQ(result.context->selectedText, "fix");
    EXPECT_EQ(result.context->selectedRange, (TextRange{3, 3}));

    rig.accessibility.setParameterized(
        field, Platform::AccessibleParameterizedAttribute::stringForRange,
        [](const Platform::AccessibleValue&) { return std::string("from range"); });
    EXPECT_EQ(fetch(SelectionTestRig::editorPid).context->selectedText, "from range");
}

TEST_F(SelectionServiceTest, AnEmptyFieldGivesAnInsertionPointAtOnce) {
    auto field = textField(SelectionTestRig::editorPid, "", {0, 0});
    focus(SelectionTestRig::editorPid, field);
    SelectionResult result = fetch(SelectionTestRig::editorPid, false, false);
    ASSERT_TRUE(result.context);
    EXPECT_EQ(result.context->selectedText, "");
    EXPECT_EQ(result.context->selectedRange, (TextRange{0, 0}));
}

TEST_F(SelectionServiceTest, FailureReasonsTravelToTheClipboardFallback) {
    auto unreadable = rig.accessibility.makeNode(SelectionTestRig::editorPid);
    rig.accessibility.set(unreadable, AccessibleAttribute::selectedTextRange, AccessibleTextRange{10, 5});
    rig.accessibility.set(unreadable, AccessibleAttribute::role, std::string("text"));
    auto window = rig.accessibility.makeNode(SelectionTestRig::editorPid);
    rig.accessibility.addChild(window, unreadable);
    focus(SelectionTestRig::editorPid, unreadable);
    rig.copiesOnCtrlC("copied text");

    SelectionResult result = fetch(SelectionTestRig::editorPid, true);
    ASSERT_TRUE(result.context);
    EXPECT_EQ(result.context->selectedText, "copied text");
    EXPECT_EQ(result.context->element.get(), unreadable.get());
    EXPECT_FALSE(result.context->selectedRange);
    auto lines = rig.linesStartingWith("INFO Selection clipboard [AB12CD34] copy-succeeded");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(
        lines[0].find("reason=pid=100 role=text subrole=none:range_text_unavailable source=none range=10:5;"
                      "pid=100 role=unknown subrole=none:missing_selected_text_range target="),
        std::string::npos)
        << lines[0];
}

TEST_F(SelectionServiceTest, ABrowserKeepsSearchingPastInsertionPoints) {
    constexpr std::int32_t browserPid = 300;
    rig.addBrowser(browserPid);
    rig.windows.setFrontmost(browserPid);
    auto document = rig.accessibility.makeNode(browserPid);
    auto search = textField(browserPid, "", {0, 0});
    auto paragraph = rig.accessibility.makeNode(browserPid);
    rig.accessibility.set(paragraph, AccessibleAttribute::selectedText, std::string("deep selection"));
    rig.accessibility.addChild(document, search);
    rig.accessibility.addChild(search, paragraph);
    focus(browserPid, document);

    SelectionResult result = fetch(browserPid);
    ASSERT_TRUE(result.context);
    EXPECT_EQ(result.context->selectedText, "deep selection");

    rig.accessibility.set(paragraph, AccessibleAttribute::selectedText, std::string());
    result = fetch(browserPid);
    ASSERT_TRUE(result.context);
    EXPECT_EQ(result.context->element.get(), search.get());
    EXPECT_EQ(result.context->selectedText, "");

    EXPECT_FALSE(fetch(browserPid, false, false).context);
}

// A browser's window as it reads with nothing selected: its address bar (hidden or not) keeps a
// caret while the focus is in the page. Only a caret in the focus, in a field that takes text, is
// an insertion point; elsewhere nothing is selected and nothing is read.
TEST_F(SelectionServiceTest, ABrowserCaretCountsOnlyInTheFocusedField) {
    constexpr std::int32_t browserPid = 300;
    rig.addBrowser(browserPid);
    rig.windows.setFrontmost(browserPid);
    struct Case {
        const char* name;
        bool pageHasField;  // an empty field in the page, with the focus
        bool documentCaret; // the document tells a caret (it cannot be edited)
    };
    for (const Case& row : {Case{"nothing editable in the page", false, false},
                            Case{"a caret in a page that cannot be edited", false, true},
                            Case{"an empty field with the focus", true, false}}) {
        SCOPED_TRACE(row.name);
        auto window = rig.accessibility.makeNode(browserPid);
        auto addressBar = textField(browserPid, "", {0, 0});
        rig.accessibility.set(addressBar, AccessibleAttribute::role, std::string("entry"));
        auto document = rig.accessibility.makeNode(browserPid);
        rig.accessibility.set(document, AccessibleAttribute::role, std::string("document web"));
        if (row.documentCaret) {
            rig.accessibility.set(document, AccessibleAttribute::selectedTextRange,
                                  AccessibleTextRange{4, 0});
        }
        rig.accessibility.addChild(window, document);
        rig.accessibility.addChild(window, addressBar);
        rig.accessibility.set(rig.accessibility.application(browserPid), AccessibleAttribute::focusedWindow,
                              AccessibleElementRef(window));
        auto field = textField(browserPid, "", {0, 0});
        if (row.pageHasField) {
            rig.accessibility.addChild(document, field);
        }
        focus(browserPid, row.pageHasField ? field : document);

        SelectionResult result = fetch(browserPid);
        if (row.pageHasField) {
            ASSERT_TRUE(result.context);
            EXPECT_EQ(result.context->element.get(), field.get());
            EXPECT_EQ(result.context->selectedText, "");
        } else {
            EXPECT_FALSE(result.context)
                << "a caret read in "
                << (result.context->element.get() == addressBar.get() ? "the address bar"
                                                                      : "another element");
            EXPECT_FALSE(result.selectionUnread);
        }
    }
}

TEST_F(SelectionServiceTest, SystemFocusIsAcceptedOnlyFromTheTargetOrItsDescendants) {
    constexpr std::int32_t renderer = 501, unrelated = 777;
    rig.processes.addProcess(renderer, {500, std::nullopt});
    rig.processes.addProcess(500, {SelectionTestRig::editorPid, std::nullopt});
    rig.processes.addProcess(unrelated, {1, std::nullopt});
    auto child = rig.accessibility.makeNode(renderer);
    rig.accessibility.set(child, AccessibleAttribute::selectedText, std::string("from a child process"));
    rig.accessibility.set(rig.accessibility.systemWide(), AccessibleAttribute::focusedElement,
                          AccessibleElementRef(child));

    SelectionResult result = fetch(SelectionTestRig::editorPid);
    ASSERT_TRUE(result.context);
    EXPECT_EQ(result.context->pid, SelectionTestRig::editorPid);

    auto stranger = rig.accessibility.makeNode(unrelated);
    rig.accessibility.set(stranger, AccessibleAttribute::selectedText, std::string("not ours"));
    rig.accessibility.set(rig.accessibility.systemWide(), AccessibleAttribute::focusedElement,
                          AccessibleElementRef(stranger));
    EXPECT_FALSE(fetch(SelectionTestRig::editorPid).context);
}

TEST_F(SelectionServiceTest, WithoutAnyTargetTheSystemWideElementDecidesThePid) {
    rig.windows.setFrontmost(0);
    auto field = rig.accessibility.makeNode(888);
    rig.accessibility.set(field, AccessibleAttribute::selectedText, std::string("anywhere"));
    rig.accessibility.set(rig.accessibility.systemWide(), AccessibleAttribute::focusedElement,
                          AccessibleElementRef(field));
    SelectionResult result = fetch(std::nullopt);
    ASSERT_TRUE(result.context);
    EXPECT_EQ(result.context->pid, 888);
}

TEST_F(SelectionServiceTest, NoFocusedElementUsesTheClipboardWithReasonNoFocusedElement) {
    rig.copiesOnCtrlC("");
    EXPECT_FALSE(fetch(SelectionTestRig::editorPid, true).context); // an empty copy is no selection
    ASSERT_EQ(
        rig.linesStartingWith("INFO Selection clipboard [AB12CD34] copy-succeeded reason=no_focused_element ")
            .size(),
        1u);
    EXPECT_FALSE(fetch(SelectionTestRig::editorPid, false).context);
}

// A target whose accessibility does not answer at all (its main loop hung): where the desktop
// shows a selection in it (it owns PRIMARY), the panel is told the selection could not be read,
// and PRIMARY's text, which may be stale, is never taken for it. Where it shows none, or the
// target answered that nothing has the focus, nothing is found, as before; a copy that reads the
// selection, where the copy may be tried, still wins.
TEST_F(SelectionServiceTest, ATargetThatDoesNotAnswerHasItsShownSelectionUnread) {
    constexpr std::int32_t editor = SelectionTestRig::editorPid, child = 101, stranger = 777;
    struct Case {
        const char* name;
        std::int32_t silent; // the process that answers no call; 0: every one answers
        bool focusInChild;   // the target answers that the focus is in an element of its child
        std::int32_t primaryOwner;
        std::optional<std::string> copied; // the copy is tried only with a text to copy
        std::optional<std::string> text;   // expected
        bool selectionUnread;
    };
    const std::vector<Case> cases{
        {"unanswered, PRIMARY the target's", editor, false, editor, std::nullopt, std::nullopt, true},
        {"unanswered, PRIMARY a process of the target's", editor, false, child, std::nullopt, std::nullopt,
         true},
        {"unanswered, PRIMARY another program's", editor, false, stranger, std::nullopt, std::nullopt, false},
        {"unanswered, no PRIMARY", editor, false, 0, std::nullopt, std::nullopt, false},
        {"nothing focused, PRIMARY the target's", 0, false, editor, std::nullopt, std::nullopt, false},
        {"the focused element unanswered", child, true, editor, std::nullopt, std::nullopt, true},
        {"unanswered, the copy reads the selection", editor, false, editor, "copied words", "copied words",
         false},
        {"unanswered, the copy reads nothing", editor, false, editor, "", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionTestRig fresh;
        fresh.processes.addProcess(child, {editor, std::nullopt});
        fresh.processes.addProcess(stranger, {1, std::nullopt});
        SelectionService reader{fresh.platform(), fresh.classifier, fresh.logger};
        if (c.focusInChild) {
            auto field = fresh.accessibility.makeNode(child);
            fresh.accessibility.set(field, AccessibleAttribute::role, std::string("text"));
            fresh.accessibility.set(fresh.accessibility.application(editor),
                                    AccessibleAttribute::focusedElement, AccessibleElementRef(field));
        }
        if (c.silent != 0) {
            fresh.accessibility.setUnanswering(c.silent);
        }
        fresh.windows.setPrimarySelectionOwner(c.primaryOwner);
        fresh.clipboard.setPrimarySelectionText("stale words");
        if (c.copied) {
            fresh.copiesOnCtrlC(*c.copied);
        }

        SelectionResult result = reader.fetchSelection(editor, c.copied.has_value(), SelectionTestRig::ownPid,
                                                       "AB12CD34", true, {});
        EXPECT_EQ(result.selectionUnread, c.selectionUnread);
        EXPECT_EQ(fresh.logger.contains("INFO Selection detect [AB12CD34] selection-unread reason=no-answer"),
                  c.selectionUnread);
        ASSERT_EQ(result.context.has_value(), c.text.has_value());
        if (c.text) {
            EXPECT_EQ(result.context->selectedText, *c.text);
        }
    }
}

// The desktop's PRIMARY selection and the accessibility read are weighed; neither wins by rule.
// A read that holds together (a range, its text, the caret at one of its ends) keeps its element
// and range against a PRIMARY that a program left stale by moving its selection without claiming
// PRIMARY again. PRIMARY's text stands alone (pasted over what is selected) only where the read
// is shown defective: an embedded object's stand-in, a range the caret contradicts, a part of
// PRIMARY's text whose rest lies beyond its element's edges, a selection going on elsewhere, a
// text element whose selection could not be read. A read nothing bounds that PRIMARY contradicts
// is no selection at all. A caret with nothing selected, or another program's PRIMARY, never
// takes PRIMARY's text.
TEST_F(SelectionServiceTest, PrimaryAndTheAccessibilityReadAreWeighed) {
    constexpr std::int32_t editor = SelectionTestRig::editorPid, child = 101, stranger = 777;
    rig.processes.addProcess(child, {editor, std::nullopt});
    rig.processes.addProcess(stranger, {1, std::nullopt});
    const std::string objectCharacter = "\xEF\xBF\xBC";
    const std::string document = "alpha zanzibar bravo quixotic charlie";
    struct Case {
        const char* name;
        std::optional<std::string> selected; // the element's selected text
        std::optional<AccessibleTextRange> range;
        std::optional<std::int64_t> caret;
        std::optional<std::string> value; // the element's whole text
        bool goesOnElsewhere;
        const char* role;
        std::int32_t primaryOwner;
        std::optional<std::string> primary;
        // Expected: the text (none: no context), whether it keeps the element, not read whole.
        std::optional<std::string> text;
        bool element;
        bool selectionUnread;
        bool confined = false; // a field whose selection can't go on past it
    };
    const std::vector<Case> cases{
        {"confirmed", "two", AccessibleTextRange{4, 3}, 7, "one two", false, "text", editor, "two", "two",
         true, false},
        {"confirmed but for line ends", "a\nb", AccessibleTextRange{0, 3}, 0, "a\nb", false, "text", editor,
         "a\r\nb", "a\nb", true, false},
        {"moved by the program, PRIMARY stale", "quixotic", AccessibleTextRange{21, 8}, 29, document, false,
         "text", editor, "zanzibar", "quixotic", true, false},
        {"the whole field selected over a word of it", document, AccessibleTextRange{0, 37}, 37, document,
         false, "entry", editor, "zanzibar", document, true, false},
        {"PRIMARY holding the read beside it in the element", "zanzibar", AccessibleTextRange{6, 8}, 14,
         document, false, "text", editor, "alpha zanzibar bravo", "zanzibar", true, false},
        {"PRIMARY going on past an end the read does not reach", "alpha", AccessibleTextRange{0, 5}, 5,
         document, false, "text", editor, "alpha zanzibar", "alpha", true, false},
        {"the visible part of a longer paragraph", "Sentence 1. Sentence 2.", AccessibleTextRange{0, 23}, 23,
         "Sentence 1. Sentence 2.", false, "paragraph", editor,
         "Sentence 0. Sentence 1. Sentence 2. Sentence 3.", "Sentence 0. Sentence 1. Sentence 2. Sentence 3.",
         false, false},
        {"a paragraph's end, PRIMARY going on, owned by a process of the target", "team,",
         AccessibleTextRange{5, 5}, 10, "Dear team,", false, "paragraph", child, "team,\nMe and",
         "team,\nMe and", false, false},
        {"a read nothing bounds, PRIMARY elsewhere", "quixotic", std::nullopt, std::nullopt, document, false,
         "document web", editor, "zanzibar", std::nullopt, false, true},
        {"a range without a caret, PRIMARY elsewhere", "quixotic", AccessibleTextRange{21, 8}, std::nullopt,
         document, false, "text", editor, "zanzibar", std::nullopt, false, true},
        {"a read nothing bounds, paragraphs joined without line ends", "Me and him.Thanks.", std::nullopt,
         std::nullopt, std::nullopt, false, "document web", editor, "Me and him.\n\nThanks.",
         "Me and him.\n\nThanks.", false, false},
        {"a read nothing bounds, confirmed", "quixotic", std::nullopt, std::nullopt, std::nullopt, false,
         "document web", editor, "quixotic", "quixotic", true, false},
        {"another program's", "two", AccessibleTextRange{4, 3}, 7, "one two", false, "text", stranger, "else",
         "two", true, false},
        {"absent", "two", AccessibleTextRange{4, 3}, 7, "one two", false, "text", editor, std::nullopt, "two",
         true, false},
        {"stale beside a caret", std::nullopt, AccessibleTextRange{4, 0}, 4, "one two", false, "text", editor,
         "old", "", true, false},
        {"embedded object, witnessed", objectCharacter, std::nullopt, std::nullopt, std::nullopt, false,
         "document web", editor, "word", "word", false, false},
        {"embedded object, no witness", objectCharacter, std::nullopt, std::nullopt, std::nullopt, false,
         "document web", 0, std::nullopt, std::nullopt, false, true},
        {"caret off the range, witnessed", " x Me and", AccessibleTextRange{16, 9}, 29, std::nullopt, false,
         "entry", editor, "Me and him", "Me and him", false, false},
        {"caret off the range, no witness", " x Me and", AccessibleTextRange{16, 9}, 29, std::nullopt, false,
         "entry", stranger, "else", std::nullopt, false, true},
        {"part of a longer selection, witnessed", "Me and", AccessibleTextRange{0, 6}, 6, std::nullopt, true,
         "paragraph", editor, "team,\nMe and", "team,\nMe and", false, false},
        // Tab into a field selects its text without claiming PRIMARY, which keeps the line
        // selected before: the field's text is a part of it, yet all the field holds.
        {"a field's whole text, PRIMARY the line around it", "bravo quixotic", AccessibleTextRange{0, 14}, 14,
         "bravo quixotic", false, "entry", editor, document, "bravo quixotic", true, false, true},
        {"a line edit's whole text, PRIMARY the line around it", "bravo quixotic", AccessibleTextRange{0, 14},
         14, "bravo quixotic", false, "text", editor, document, "bravo quixotic", true, false, true},
        {"a field's end, PRIMARY going on past it", "quixotic", AccessibleTextRange{6, 8}, 14,
         "bravo quixotic", false, "entry", editor, "quixotic charlie", "quixotic", true, false, true},
        {"nothing read in a text element", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false,
         "text", editor, "cell text", "cell text", false, false},
        {"nothing read in a button", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false,
         "push button", editor, "stale", std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto node = rig.accessibility.makeNode(editor);
        rig.accessibility.set(node, AccessibleAttribute::role, std::string(c.role));
        rig.accessibility.set(node, AccessibleAttribute::editable, std::string(c.role) != "push button");
        if (c.selected) {
            rig.accessibility.set(node, AccessibleAttribute::selectedText, *c.selected);
        }
        if (c.range) {
            rig.accessibility.set(node, AccessibleAttribute::selectedTextRange, *c.range);
        }
        if (c.caret) {
            rig.accessibility.set(node, AccessibleAttribute::caretOffset, *c.caret);
        }
        if (c.value) {
            rig.accessibility.set(node, AccessibleAttribute::value, *c.value);
        }
        rig.accessibility.set(node, AccessibleAttribute::selectionGoesOnElsewhere, c.goesOnElsewhere);
        rig.accessibility.set(node, AccessibleAttribute::selectionStaysInElement, c.confined);
        focus(editor, node);
        rig.windows.setPrimarySelectionOwner(c.primaryOwner);
        rig.clipboard.setPrimarySelectionText(c.primary);

        SelectionResult result = fetch(editor);
        EXPECT_EQ(result.selectionUnread, c.selectionUnread);
        ASSERT_EQ(result.context.has_value(), c.text.has_value());
        if (c.text) {
            EXPECT_EQ(result.context->selectedText, *c.text);
            EXPECT_EQ(result.context->element.get() == node.get(), c.element);
            EXPECT_EQ(result.context->selectedRange.has_value(), c.element && c.range.has_value());
            EXPECT_EQ(result.context->pid, editor);
        }
        EXPECT_TRUE(rig.keyboard.posted().empty()) << "no key is sent for a witness";
    }
}

// A long page with nothing selected: the walk through a browser's elements ends within about a
// second of the application's time, however many elements are left.
TEST_F(SelectionServiceTest, ABrowserWalkEndsWithinItsTimeOnALongPage) {
    constexpr std::int32_t browserPid = 300;
    rig.addBrowser(browserPid);
    rig.windows.setFrontmost(browserPid);
    auto document = rig.accessibility.makeNode(browserPid);
    auto field = textField(browserPid, "", {0, 0});
    rig.accessibility.addChild(document, field);
    for (int row = 0; row < 300; ++row) {
        auto tableRow = rig.accessibility.makeNode(browserPid);
        rig.accessibility.addChild(document, tableRow);
        for (int column = 0; column < 8; ++column) {
            auto link = rig.accessibility.makeNode(browserPid);
            rig.accessibility.set(link, AccessibleAttribute::role, std::string("link"));
            rig.accessibility.addChild(tableRow, link);
        }
    }
    auto window = rig.accessibility.makeNode(browserPid);
    rig.accessibility.addChild(window, document);
    rig.accessibility.set(rig.accessibility.application(browserPid), AccessibleAttribute::focusedWindow,
                          AccessibleElementRef(window));
    focus(browserPid, field);
    // Each round trip to the browser takes a millisecond.
    rig.accessibility.setReadHook([this] { rig.clock.advance(0.001); });

    const double start = rig.clock.elapsed();
    SelectionResult result = fetch(browserPid);
    EXPECT_LT(rig.clock.elapsed() - start, 1.0) << rig.accessibility.readCount() << " reads";
    ASSERT_TRUE(result.context);
    EXPECT_EQ(result.context->element.get(), field.get()) << "the caret in the field, found first";
}

TEST_F(SelectionServiceTest, ACancelledDetectionEndsWithoutAContext) {
    auto field = textField(SelectionTestRig::editorPid, "abc", {0, 3});
    rig.accessibility.set(field, AccessibleAttribute::selectedText, std::string("abc"));
    focus(SelectionTestRig::editorPid, field);
    std::stop_source stop;
    stop.request_stop();
    SelectionResult result = service.fetchSelection(SelectionTestRig::editorPid, true, std::nullopt,
                                                    std::nullopt, true, stop.get_token());
    EXPECT_FALSE(result.context);
    EXPECT_FALSE(result.needsPermission);
}

} // namespace
