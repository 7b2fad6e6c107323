#pragma once

#include <optional>
#include <utility>
#include <vector>

namespace Platform {

// Where an application's keyboard focus is, whether or not one of its windows is active. The
// tree is asked in this order, and the first answer wins:
//  1. the active window's focused element (one query where the window answers one, else a walk);
//  2. the focus an inactive window still reports. A word processor keeps reporting one while the
//     panel has the keyboard. Only windows that answer in one query are asked; a walk of every
//     window would cost far more than the read may take;
//  3. the element that last took the focus, as the application announced it;
//  4. an element holding a text selection.
// The focused element holding the caret wins. A word processor leaves the focus on paragraphs
// the cursor left, and while its window is inactive may report it on a pane around the document:
// when none of the focused elements holds the caret, and the first is text (not a button) or the
// window is inactive, the window's paragraph holding the caret is the focus. Toolkits whose
// focused text holds the caret pay one question for this.
//
// Tree provides Element (movable, false when empty) and:
//   std::vector<Element> windows();
//   bool isActive(const Element& window);
//   std::optional<std::vector<Element>> focusedInOneQuery(const Element& window); // absent: cannot
//   Element walkForFocused(const Element& window);
//   std::optional<bool> holdsCaret(const Element& element); // absent: not text
//   Element paragraphHoldingCaret(const Element& window);
//   Element remembered();
//   Element selectionHolder();
template <class Tree> typename Tree::Element focusedElement(Tree& tree) {
    using Element = typename Tree::Element;
    auto pick = [&tree](const Element& window, std::vector<Element>& focused, bool active) -> Element {
        std::optional<bool> firstHoldsCaret;
        for (std::size_t index = 0; index < focused.size(); ++index) {
            const std::optional<bool> holds = tree.holdsCaret(focused[index]);
            if (holds == true) {
                return std::move(focused[index]);
            }
            if (index == 0) {
                firstHoldsCaret = holds;
            }
        }
        if (!active || firstHoldsCaret == false) {
            if (Element paragraph = tree.paragraphHoldingCaret(window)) {
                return paragraph;
            }
        }
        return std::move(focused.front());
    };
    std::vector<Element> windows = tree.windows();
    std::vector<bool> active(windows.size(), false);
    for (std::size_t index = 0; index < windows.size(); ++index) {
        if (!tree.isActive(windows[index])) {
            continue;
        }
        active[index] = true;
        if (auto focused = tree.focusedInOneQuery(windows[index])) {
            if (!focused->empty()) {
                return pick(windows[index], *focused, true);
            }
        } else if (Element found = tree.walkForFocused(windows[index])) {
            return found;
        }
        break; // one window is active at a time
    }
    for (std::size_t index = 0; index < windows.size(); ++index) {
        if (active[index]) {
            continue;
        }
        if (auto focused = tree.focusedInOneQuery(windows[index]); focused && !focused->empty()) {
            return pick(windows[index], *focused, false);
        }
    }
    if (Element remembered = tree.remembered()) {
        return remembered;
    }
    return tree.selectionHolder();
}

} // namespace Platform
