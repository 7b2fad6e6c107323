/*
 * Reads an application's accessible tree through the Platform::Accessibility layer and answers
 * texts, elements and role names from it. walkTree walks breadth first from the application
 * element, reading at most 24 levels down, and each finder hands it a visitor that collects what
 * it wants and answers false to stop early. The collecting finders also stop after a fixed count
 * (500 texts, 2000 visited elements). textAttribute turns any attribute copy into a string. The
 * focused-element queries start instead from the application element's focusedElement attribute.
 */
#include "Support/AccessibleTexts.h"

#include <deque>
#include <functional>
#include <utility>
#include <variant>

namespace TestSupport {

namespace {

using Platform::AccessibleAttribute;

// Answers the attribute only when it comes back as a string; a failed copy and a value of another
// alternative (an element, a list) both give an empty string, so callers cannot tell an empty text
// from an absent one.
std::string textAttribute(Platform::Accessibility& accessibility, const Platform::AccessibleElement& element,
                          AccessibleAttribute attribute) {
    if (auto value = accessibility.copyAttribute(element, attribute)) {
        if (const auto* text = std::get_if<std::string>(&*value)) {
            return *text;
        }
    }
    return {};
}

// Visits the application's tree breadth first until visit answers false or the tree ends.
void walkTree(Platform::Accessibility& accessibility, std::int32_t pid,
              const std::function<bool(const Platform::AccessibleElementRef&)>& visit) {
    // Each entry carries its depth, with the application element at 0; when the process has no
    // application element the null root is skipped and nothing is visited.
    std::deque<std::pair<Platform::AccessibleElementRef, int>> pending{
        {accessibility.applicationElement(pid), 0}};
    while (!pending.empty()) {
        auto [element, depth] = pending.front();
        pending.pop_front();
        // Null references, whether the root or entries of a child list, never reach visit.
        if (!element) {
            continue;
        }
        // visit runs before the element's children are queued, so a false answer leaves everything
        // still pending unread.
        if (!visit(element)) {
            return;
        }
        // Elements at depth 24 are still visited, but their children are not read, so a very deep
        // tree, or one whose children lead back up, still ends.
        if (depth >= 24) {
            continue;
        }
        // Children are appended at the back of the queue, which gives breadth-first order; a
        // children value that is not a list of element references adds nothing.
        if (auto children = accessibility.copyAttribute(*element, AccessibleAttribute::children)) {
            if (const auto* list = std::get_if<std::vector<Platform::AccessibleElementRef>>(&*children)) {
                for (const auto& child : *list) {
                    pending.emplace_back(child, depth + 1);
                }
            }
        }
    }
}

} // namespace

std::vector<std::string> accessibleTexts(Platform::Accessibility& accessibility, std::int32_t pid) {
    std::vector<std::string> texts;
    // Each element adds its value and then its name, leaving out empty ones, so one element can
    // add two entries.
    walkTree(accessibility, pid, [&](const Platform::AccessibleElementRef& element) {
        for (auto attribute : {AccessibleAttribute::value, AccessibleAttribute::name}) {
            if (std::string text = textAttribute(accessibility, *element, attribute); !text.empty()) {
                texts.push_back(std::move(text));
            }
        }
        // The check runs after the element's texts are added, so the result can pass 500: with 499
        // held, an element with both a value and a name brings it to 501 and ends the walk.
        return texts.size() < 500;
    });
    return texts;
}

// Searches only what accessibleTexts gathered, so texts beyond its cap are not seen; an empty
// needle matches as soon as any text was gathered.
bool showsText(Platform::Accessibility& accessibility, std::int32_t pid, const std::string& needle) {
    for (const std::string& text : accessibleTexts(accessibility, pid)) {
        if (text.find(needle) != std::string::npos) {
            return true;
        }
    }
    return false;
}

namespace {

std::string focusedTextAttribute(Platform::Accessibility& accessibility, std::int32_t pid,
                                 AccessibleAttribute attribute) {
    const auto application = accessibility.applicationElement(pid);
    if (!application) {
        return {};
    }
    // A failed copy, a value that is not an element reference, or a null reference all give an
    // empty string.
    if (auto focused = accessibility.copyAttribute(*application, AccessibleAttribute::focusedElement)) {
        if (const auto* element = std::get_if<Platform::AccessibleElementRef>(&*focused);
            element && *element) {
            return textAttribute(accessibility, **element, attribute);
        }
    }
    return {};
}

} // namespace

std::string selectedText(Platform::Accessibility& accessibility, std::int32_t pid) {
    return focusedTextAttribute(accessibility, pid, AccessibleAttribute::selectedText);
}

std::string focusedValue(Platform::Accessibility& accessibility, std::int32_t pid) {
    return focusedTextAttribute(accessibility, pid, AccessibleAttribute::value);
}

std::vector<Platform::AccessibleElementRef>
accessibleElementsNamed(Platform::Accessibility& accessibility, std::int32_t pid, const std::string& name) {
    std::vector<Platform::AccessibleElementRef> found;
    int visited = 0;
    // Every exact name match among the first 2000 visited elements is kept, in breadth-first
    // order.
    walkTree(accessibility, pid, [&](const Platform::AccessibleElementRef& element) {
        if (textAttribute(accessibility, *element, AccessibleAttribute::name) == name) {
            found.push_back(element);
        }
        // visited counts every element, matching or not, so the walk ends after 2000 of them.
        return ++visited < 2000;
    });
    return found;
}

Platform::AccessibleElementRef accessibleElement(Platform::Accessibility& accessibility, std::int32_t pid,
                                                 const std::string& role, const std::string& name) {
    Platform::AccessibleElementRef found;
    int visited = 0;
    // The role is read only for elements whose name matches, and the first such element with the
    // role ends the walk.
    walkTree(accessibility, pid, [&](const Platform::AccessibleElementRef& element) {
        if (textAttribute(accessibility, *element, AccessibleAttribute::name) == name &&
            textAttribute(accessibility, *element, AccessibleAttribute::role) == role) {
            found = element;
            return false;
        }
        return ++visited < 2000;
    });
    // Stays a null reference when nothing matched within the 2000 elements visited.
    return found;
}

std::string accessibleRoleName(Platform::Accessibility& accessibility,
                               const Platform::AccessibleElementRef& element) {
    return element ? textAttribute(accessibility, *element, AccessibleAttribute::role) : std::string();
}

std::string accessibleParentRoleName(Platform::Accessibility& accessibility,
                                     const Platform::AccessibleElementRef& element) {
    // A null element gives no copy at all; a parent value that is not an element reference gives
    // an empty string.
    auto parent = element ? accessibility.copyAttribute(*element, AccessibleAttribute::parent) : std::nullopt;
    const auto* found = parent ? std::get_if<Platform::AccessibleElementRef>(&*parent) : nullptr;
    return found ? accessibleRoleName(accessibility, *found) : std::string();
}

bool pressAccessible(Platform::Accessibility& accessibility, std::int32_t pid, const std::string& name) {
    // Tries the named elements in breadth-first order; one whose press action does not succeed is
    // passed over, and the first success ends the search.
    for (const auto& element : accessibleElementsNamed(accessibility, pid, name)) {
        if (accessibility.performAction(*element, Platform::AccessibleAction::press) ==
            Platform::AccessibilityError::success) {
            return true;
        }
    }
    return false;
}

} // namespace TestSupport
