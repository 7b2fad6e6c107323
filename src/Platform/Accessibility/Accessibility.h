#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace Platform {

// A handle on one interface element of another application (or the system-wide or an
// application root). Handles are cheap to copy around as shared pointers; identity() is equal
// for two handles on the same element.
class AccessibleElement {
public:
    virtual ~AccessibleElement() = default;
    virtual std::uintptr_t identity() const = 0;
};

using AccessibleElementRef = std::shared_ptr<const AccessibleElement>;

// A range of an element's text in UTF-16 code units (the backend converts from its own units).
struct AccessibleTextRange {
    std::int64_t location = 0;
    std::int64_t length = 0;
    friend bool operator==(const AccessibleTextRange&, const AccessibleTextRange&) = default;
};

// An opaque range handed back by an element that selects by markers rather than offsets.
struct AccessibleTextMarkerRange {
    std::int64_t start = 0;
    std::int64_t end = 0;
    friend bool operator==(const AccessibleTextMarkerRange&, const AccessibleTextMarkerRange&) = default;
};

// What an attribute can hold. Text is UTF-8.
using AccessibleValue =
    std::variant<std::string, bool, std::int64_t, AccessibleElementRef, std::vector<AccessibleElementRef>,
                 AccessibleTextRange, AccessibleTextMarkerRange>;

enum class AccessibleAttribute {
    focusedElement,           // element: an application's (or the system's) keyboard focus
    focusedWindow,            // element
    selectedText,             // text
    selectedTextMarkerRange,  // marker range
    selectedTextRange,        // range (length 0 at the caret); writing selects it or places the caret
    caretOffset,              // number: the caret's offset in UTF-16 units; absent when it has none
    selectionGoesOnElsewhere, // Boolean: the selection goes on in other elements (a word processor's
                              // paragraphs), so the element's selected text is only part of it
    selectionUntold,          // Boolean: the element may tell its caret but not its selection (a
                              // spreadsheet's cell editor, a slide's text box), so a caret read
                              // there may sit in a selection
    selectionSpansTableCells, // Boolean: the selection covers several cells of the table holding the
                              // element; a word processor pastes text into each such cell
    selectionStaysInElement,  // Boolean: the element is a field whose selection can't go on past its
                              // own text (an entry, an <input>, a textarea, a line edit), so what it
                              // holds selected is never a part of a longer selection
    value,                    // text
    role,                     // text: the toolkit-neutral role name ("entry", "text", "menu item")
    name,                     // text: the element's accessible name (a label, a button's title)
    subrole,                  // text
    editable,                 // Boolean
    enabled,                  // Boolean
    parent,                   // element
    children,                 // element list
    visibleChildren,          // element list
    contents,                 // element list
    rows,                     // element list
    columns,                  // element list
    selectedChildren,         // element list
    activeDescendant,         // element
    menuBar,                  // element
    menuItemCommandCharacter, // text: the key of a menu item's shortcut ("c")
    menuItemCommandModifiers, // number: MenuItemModifiers bits beside the primary modifier
};

enum class AccessibleParameterizedAttribute {
    stringForRange,           // parameter: range; text
    attributedStringForRange, // parameter: range; text (its plain string)
    stringForTextMarkerRange, // parameter: marker range; text
};

enum class AccessibleAction { press };

// Bits of menuItemCommandModifiers. 0 means the primary shortcut modifier (Ctrl) alone.
namespace MenuItemModifiers {
constexpr std::int64_t shift = 1;
constexpr std::int64_t alt = 2;
constexpr std::int64_t noPrimary = 8;
} // namespace MenuItemModifiers

// Result codes of writes and actions; the numbers appear in log lines.
enum class AccessibilityError : int {
    success = 0,
    failure = -25200,
    illegalArgument = -25201,
    invalidElement = -25202,
    cannotComplete = -25204, // no answer in time
    attributeUnsupported = -25205,
    actionUnsupported = -25206,
    notImplemented = -25208,
    apiDisabled = -25211,
};

// The accessibility interface of the desktop. Every call is synchronous and bounded by the
// element's messaging time-out; a failed or timed-out read answers absent, never an error
// (leftUnanswered tells the two apart afterwards).
class Accessibility {
public:
    virtual ~Accessibility() = default;

    // Whether the desktop's accessibility support is switched on (the "permission").
    virtual bool isEnabled() = 0;
    // Switches it on; only on the user's request (opening the panel to read a selection asks
    // for it). May block on the session bus: never on the GUI thread. Answers isEnabled() afterwards.
    virtual bool requestEnabled() = 0;

    virtual AccessibleElementRef systemWideElement() = 0;
    // The root of the application with this pid; reads on it answer absent when there is none.
    virtual AccessibleElementRef applicationElement(std::int32_t pid) = 0;
    virtual std::optional<std::int32_t> processID(const AccessibleElement& element) = 0;

    virtual std::optional<AccessibleValue> copyAttribute(const AccessibleElement& element,
                                                         AccessibleAttribute attribute) = 0;
    // Several attributes of one element, each answered as copyAttribute answers it, in the order
    // asked. One call: a backend that serves calls on a thread of its own hands them over at once.
    virtual std::vector<std::optional<AccessibleValue>>
    copyAttributes(const AccessibleElement& element, const std::vector<AccessibleAttribute>& attributes) = 0;
    virtual std::optional<AccessibleValue>
    copyParameterizedAttribute(const AccessibleElement& element, AccessibleParameterizedAttribute attribute,
                               const AccessibleValue& parameter) = 0;
    virtual bool isAttributeSettable(const AccessibleElement& element, AccessibleAttribute attribute) = 0;
    virtual AccessibilityError setAttribute(const AccessibleElement& element, AccessibleAttribute attribute,
                                            const AccessibleValue& value) = 0;
    virtual AccessibilityError performAction(const AccessibleElement& element, AccessibleAction action) = 0;
    // Whether a write of the element's selected text is one step for the user's undo, so one
    // Ctrl+Z gives back the text it replaced.
    virtual bool writesSelectionInOneUndoStep(const AccessibleElement& element) = 0;
    // Bounds every later call on this element.
    virtual void setMessagingTimeout(const AccessibleElement& element, double seconds) = 0;
    // Lets calls on this element, and on every element found through it afterwards, wait for an
    // application that answers late (one whose main loop is busy for seconds) until the deadline,
    // seconds from now, even past the messaging time-out. One that never answers costs at most
    // the deadline: once it has passed, the messaging time-out bounds each call again.
    virtual void setAnswerDeadline(const AccessibleElement& element, double seconds) = 0;
    // Whether a call on this element, or on one found through it, went unanswered: it ran out of
    // its time (the application's main loop hung, or stayed busy past the answer deadline) and so
    // answered absent. Tells an application that did not answer from one that answered nothing.
    virtual bool leftUnanswered(const AccessibleElement& element) = 0;
};

} // namespace Platform
