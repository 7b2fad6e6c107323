#pragma once

#include <optional>
#include <utility>
#include <vector>

namespace Platform {

// Where an application's keyboard focus is, whether or not one of its windows is active. The
// tree is asked in this order, and the first answer wins:
//  1. the active window's focused element (one query where the window answers one, else a walk);
//  2. the focused element that an inactive window still reports: a word processor's paragraph
//     keeps its focus while the panel has the keyboard. Only windows that answer in one query are
//     asked; a walk of every window would cost far more than the read may take;
//  3. the element that last took the focus, as the application announced it;
//  4. an element holding a text selection.
// Several elements may report the focus at once (a word processor leaves it on paragraphs the
// cursor left): the one holding the caret wins, else the first.
//
// Tree provides Element (movable, false when empty) and:
//   std::vector<Element> windows();
//   bool isActive(const Element& window);
//   std::optional<std::vector<Element>> focusedInOneQuery(const Element& window); // absent: cannot
//   Element walkForFocused(const Element& window);
//   bool holdsCaret(const Element& element);
//   Element remembered();
//   Element selectionHolder();
template <class Tree> typename Tree::Element focusedElement(Tree& tree) {
    using Element = typename Tree::Element;
    auto pick = [&tree](std::vector<Element>& focused) -> Element {
        if (focused.size() > 1) {
            for (Element& element : focused) {
                if (tree.holdsCaret(element)) {
                    return std::move(element);
                }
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
                return pick(*focused);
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
            return pick(*focused);
        }
    }
    if (Element remembered = tree.remembered()) {
        return remembered;
    }
    return tree.selectionHolder();
}

} // namespace Platform
