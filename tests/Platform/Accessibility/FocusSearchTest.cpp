/*
 * Checks focusedElement against a scripted FakeTree, which plays an application's windows and
 * records every query, walk and paragraph search in its asked list. Each case gives the windows,
 * their focus reports, which elements hold the caret or are text without it, each window's
 * paragraph holding the caret, the remembered focus and a selection holder, and expects both the
 * element found and the exact list of questions asked. The cases together fix the order the search
 * must keep: the active window's focus first, then inactive windows' reports, then the remembered
 * focus, then a selection.
 */
#include "Platform/Accessibility/FocusSearch.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <string>

using namespace Platform;

namespace {

// An application's windows as the search sees them; elements are names. Records what was asked.
struct FakeTree {
    using Element = std::optional<std::string>;
    // One window: whether it is active, what a single query reports as focused, and what a slower
    // walk of its tree finds; an empty foundByWalk makes the walk find nothing.
    struct Window {
        std::string name;
        bool active = false;
        std::optional<std::vector<std::string>> focused; // absent: no one-query answer
        std::string foundByWalk;
    };
    // Only the vector order of windows is kept; the cases list them in the order they expect
    // queries to be recorded.
    std::vector<Window> windowList;
    std::vector<std::string> caretHolders;
    std::vector<std::string> textWithoutCaret;             // any other element is not text
    // Keyed by window name; a window absent from the map has no paragraph with the caret, so the
    // search gets nullopt.
    std::map<std::string, std::string> paragraphWithCaret; // by window
    std::string rememberedFocus;
    std::string holdingASelection;
    // Filled by the three asking methods only; isActive, holdsCaret, remembered and
    // selectionHolder are not recorded, so a case's expected list names just the costly questions.
    std::vector<std::string> asked;

    // Looks a window up by name and throws std::logic_error for an unknown one, so a search that
    // asks about an element that is not a window fails its case loudly.
    const Window& window(const Element& element) const {
        for (const auto& candidate : windowList) {
            if (candidate.name == *element) {
                return candidate;
            }
        }
        throw std::logic_error("no such window");
    }
    // Maps an empty name to an absent element, so an empty string in a case means "nothing found".
    static Element named(const std::string& name) { return name.empty() ? Element() : Element(name); }

    std::vector<Element> windows() {
        std::vector<Element> list;
        for (const auto& each : windowList) {
            list.emplace_back(each.name);
        }
        return list;
    }
    bool isActive(const Element& element) { return window(element).active; }
    std::optional<std::vector<Element>> focusedInOneQuery(const Element& element) {
        asked.push_back("query " + *element);
        const auto& focused = window(element).focused;
        if (!focused) {
            return std::nullopt;
        }
        return std::vector<Element>(focused->begin(), focused->end());
    }
    Element walkForFocused(const Element& element) {
        asked.push_back("walk " + *element);
        return named(window(element).foundByWalk);
    }
    // Three answers: true for a caret holder, false for text without a caret, nullopt for an
    // element that is not text at all. For example, "button" is in neither list, so the second
    // case's focus is taken as it stands.
    std::optional<bool> holdsCaret(const Element& element) {
        auto among = [&](const std::vector<std::string>& names) {
            return std::find(names.begin(), names.end(), *element) != names.end();
        };
        return among(caretHolders)       ? std::optional(true)
               : among(textWithoutCaret) ? std::optional(false)
                                         : std::nullopt;
    }
    // In the case "focused text without the caret: the paragraph holding it", paragraph 1 gives
    // false from holdsCaret, so the search asks "paragraphs of writer" and gets paragraph 3.
    Element paragraphHoldingCaret(const Element& window) {
        asked.push_back("paragraphs of " + *window);
        return named(paragraphWithCaret.count(*window) != 0 ? paragraphWithCaret.at(*window) : "");
    }
    Element remembered() { return named(rememberedFocus); }
    Element selectionHolder() { return named(holdingASelection); }
};

TEST(FocusSearchTest, FindsTheFocusOfActiveAndInactiveWindowsInOrder) {
    using Names = std::vector<std::string>;
    struct Case {
        const char* name;
        FakeTree tree;
        std::optional<std::string> expected;
        std::vector<std::string> asked;
    };
    const std::vector<Case> cases = {
        {"the active window's focus; no other window is asked",
         {{{"dialog", false, Names{"button"}, ""}, {"editor", true, Names{"entry"}, ""}},
          {"entry"},
          {},
          {},
          "old",
          "",
          {}},
         "entry",
         {"query editor"}},
        {"an active window's focus that is not text is taken as it is",
         {{{"dialog", true, Names{"button"}, ""}}, {}, {}, {{"dialog", "paragraph"}}, "", "", {}},
         "button",
         {"query dialog"}},
        // A word processor leaves the focus on paragraphs the cursor left; only one has the caret.
        {"of several focused elements the one with the caret",
         {{{"writer", true, Names{"paragraph 1", "paragraph 2"}, ""}},
          {"paragraph 2"},
          {"paragraph 1"},
          {},
          "",
          "",
          {}},
         "paragraph 2",
         {"query writer"}},
        {"focused text without the caret: the paragraph holding it",
         {{{"writer", true, Names{"paragraph 1"}, ""}},
          {},
          {"paragraph 1"},
          {{"writer", "paragraph 3"}},
          "",
          "",
          {}},
         "paragraph 3",
         {"query writer", "paragraphs of writer"}},
        {"focused text without the caret and no paragraph holding it: the first",
         {{{"writer", true, Names{"paragraph 1", "paragraph 2"}, ""}},
          {},
          {"paragraph 1", "paragraph 2"},
          {},
          "",
          "",
          {}},
         "paragraph 1",
         {"query writer", "paragraphs of writer"}},
        // The panel has the keyboard: the word processor still reports its paragraph, while the
        // last focus it announced is its root pane.
        {"an inactive window's reported focus before the remembered one",
         {{{"writer", false, Names{"paragraph 2"}, ""}}, {"paragraph 2"}, {}, {}, "root pane", "", {}},
         "paragraph 2",
         {"query writer"}},
        {"an inactive window reporting its focus on a pane: the paragraph holding the caret",
         {{{"writer", false, Names{"panel"}, ""}}, {}, {}, {{"writer", "paragraph 2"}}, "root pane", "", {}},
         "paragraph 2",
         {"query writer", "paragraphs of writer"}},
        {"a window that answers no query is walked only while active",
         {{{"qt window", true, std::nullopt, "line edit"}}, {}, {}, {}, "old", "", {}},
         "line edit",
         {"query qt window", "walk qt window"}},
        {"inactive windows without a query or a focus: the remembered focus",
         {{{"qt window", false, std::nullopt, "line edit"}, {"gtk window", false, Names{}, ""}},
          {},
          {},
          {{"gtk window", "label"}},
          "text view",
          "",
          {}},
         "text view",
         {"query qt window", "query gtk window"}},
        {"an active window without focus: the inactive ones, then the remembered focus",
         {{{"editor", true, Names{}, ""}, {"palette", false, Names{"search"}, ""}},
          {"search"},
          {},
          {},
          "old",
          "",
          {}},
         "search",
         {"query editor", "query palette"}},
        {"nothing focused anywhere: an element holding a selection",
         {{{"editor", false, Names{}, ""}}, {}, {}, {}, "", "view", {}},
         "view",
         {"query editor"}},
        {"nothing at all", {{}, {}, {}, {}, "", "", {}}, std::nullopt, {}},
    };
    // Copied by value because the cases are const while focusedElement records into the tree; each
    // copy starts from its own empty asked list.
    for (auto testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(focusedElement(testCase.tree), testCase.expected);
        EXPECT_EQ(testCase.tree.asked, testCase.asked);
    }
}

} // namespace
