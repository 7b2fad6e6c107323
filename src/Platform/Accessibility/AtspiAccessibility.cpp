/*
 * Serves accessibility queries and writes over AT-SPI. Each element is an Element handle of one of
 * three kinds: system-wide, an application known only by its pid, or an AT-SPI object. Every query
 * or write is handed, with its handle, to the shared Worker through run(). When run yields no
 * value, the result becomes nullopt, false, empty answers or cannotComplete. Callers give text
 * positions in UTF-16 units, which are turned into byte offsets or the object's own unit before
 * reading or replacing. It also parses key-binding strings into menu shortcuts and stores
 * per-handle timeouts and deadlines.
 */
#include "Platform/Accessibility/AtspiAccessibility.h"

#include "Platform/Accessibility/AccessibilityBusStatus.h"
#include "Platform/Accessibility/AtspiObjects.h"
#include "Platform/Accessibility/AtspiReads.h"
#include "Platform/Accessibility/AtspiWorker.h"
#include "Platform/Accessibility/AtspiWrites.h"
#include "Platform/Accessibility/TextOffsets.h"

#include <algorithm>
#include <cstdlib>

namespace Platform {

using namespace Atspi;

// Example: "x;<Control><Shift>s" keeps "<Control><Shift>s", giving key "s" with shift. "<Alt>F4"
// gives key "F4" with alt and noPrimary.
std::optional<MenuShortcut> menuShortcutFromKeyBinding(std::string_view binding) {
    // Only the text after the last ';' is parsed; a binding with no ';' is used whole.
    const std::size_t separator = binding.rfind(';');
    std::string_view accelerator =
        separator == std::string_view::npos ? binding : binding.substr(separator + 1);
    MenuShortcut shortcut;
    bool primary = false;
    // Each leading <Name> is consumed in turn. Unknown names such as <Super> are skipped without
    // effect.
    while (!accelerator.empty() && accelerator.front() == '<') {
        const std::size_t close = accelerator.find('>');
        // An unclosed '<' makes the whole binding unusable.
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        std::string_view name = accelerator.substr(1, close - 1);
        if (name == "Primary" || name == "Control" || name == "Ctrl" || name == "Ctl") {
            primary = true;
        } else if (name == "Shift" || name == "Shft") {
            shortcut.modifiers |= MenuItemModifiers::shift;
        } else if (name == "Alt" || name == "Mod1") {
            shortcut.modifiers |= MenuItemModifiers::alt;
        }
        accelerator.remove_prefix(close + 1);
    }
    // Modifiers with no key after them, or an empty binding, give no shortcut.
    if (accelerator.empty()) {
        return std::nullopt;
    }
    // The flag records the absence of Control/Primary, since the default meaning includes it.
    if (!primary) {
        shortcut.modifiers |= MenuItemModifiers::noPrimary;
    }
    shortcut.key = std::string(accelerator);
    return shortcut;
}

namespace {

// Null for elements of any other backend; every entry point below treats that as an unusable
// element.
const Element* asAtspi(const AccessibleElement& element) {
    return dynamic_cast<const Element*>(&element);
}

} // namespace

// Each Element made below receives this same shared worker. start is told whether Qt's loop keeps
// off GLib's default context.
AtspiAccessibility::AtspiAccessibility(std::int32_t ownPid) : worker_(std::make_shared<Worker>(ownPid)) {
    worker_->start(qtLeavesGlibDefaultContext());
}

AtspiAccessibility::~AtspiAccessibility() {
    worker_->stop();
}

// Overwrites any existing value. qtLeavesGlibDefaultContext reads the same variable when no
// application exists yet.
void AtspiAccessibility::prepareProcess() {
    setenv("QT_NO_GLIB", "1", 1);
}

// Served from the switch watch's kept state, so a read normally costs no round trip to the
// launcher.
bool AtspiAccessibility::isEnabled() {
    return enabledSwitch_.isEnabled();
}

// The write's own result is ignored. The answer is a fresh bus read, not the watch's kept state,
// with an unanswered read counting as off.
bool AtspiAccessibility::requestEnabled() {
    setAccessibilityBusEnabled(true);
    return isAccessibilityBusEnabled();
}

bool AtspiAccessibility::isConnected() {
    return worker_->connected();
}

AccessibleElementRef AtspiAccessibility::systemWideElement() {
    // The system-wide element carries pid 0 and no object; its answers are looked up at each
    // query.
    return std::make_shared<Element>(Element::Kind::systemWide, 0, nullptr, worker_);
}

AccessibleElementRef AtspiAccessibility::applicationElement(std::int32_t pid) {
    // Only the pid is kept; the application object is looked up again on the worker at every
    // query.
    return std::make_shared<Element>(Element::Kind::application, pid, nullptr, worker_);
}

std::optional<std::int32_t> AtspiAccessibility::processID(const AccessibleElement& element) {
    const Element* handle = asAtspi(element);
    // The system-wide element has no process, and an application element answers from its stored
    // pid without asking the worker.
    if (handle == nullptr || handle->kind == Element::Kind::systemWide) {
        return std::nullopt;
    }
    if (handle->kind == Element::Kind::application) {
        return handle->pid;
    }
    AtspiAccessible* object = handle->object;
    Worker& worker = *worker_;
    // -1 stands in for an unknown process, so an unknown pid and an unanswered job both end as
    // nullopt below.
    auto pid = worker.run<std::int32_t>([&worker, object] { return worker.processOf(object).value_or(-1); },
                                        *handle);
    if (!pid || *pid < 0) {
        return std::nullopt;
    }
    return pid;
}

namespace {

// An attribute of a handle's element, on the worker.
std::optional<AccessibleValue> readAttribute(Worker& worker, Element::Kind kind, std::int32_t pid,
                                             AtspiAccessible* object, AccessibleAttribute attribute) {
    // Object elements answer focus and menu bar queries only through their application, not
    // themselves.
    if (kind == Element::Kind::object) {
        if (attribute == AccessibleAttribute::focusedElement || attribute == AccessibleAttribute::menuBar) {
            return std::nullopt;
        }
        return readObjectAttribute(worker, object, attribute);
    }
    if (kind == Element::Kind::systemWide) {
        std::int32_t activePid = 0;
        // The active window's pid is filled in alongside it and used to find the focused element
        // inside that window.
        AccessibleRef window = worker.activeWindow(&activePid);
        if (!window) {
            return std::nullopt;
        }
        if (attribute == AccessibleAttribute::focusedWindow) {
            // release() hands the reference over to wrap, so it is not dropped when window goes
            // out of scope.
            return AccessibleElementRef(worker.wrap(window.release()));
        }
        if (attribute == AccessibleAttribute::focusedElement) {
            AccessibleRef focused = worker.focusedIn(window.get(), activePid);
            if (!focused) {
                return std::nullopt;
            }
            return AccessibleElementRef(worker.wrap(focused.release()));
        }
        return std::nullopt;
    }
    // The application's object is resolved from the pid at each call; a vanished process gives no
    // answer.
    AccessibleRef app = worker.application(pid);
    if (!app) {
        return std::nullopt;
    }
    switch (attribute) {
    case AccessibleAttribute::focusedElement: {
        AccessibleRef focused = worker.focusedElementOf(app.get(), pid);
        if (!focused) {
            return std::nullopt;
        }
        return AccessibleElementRef(worker.wrap(focused.release()));
    }
    case AccessibleAttribute::focusedWindow: {
        AccessibleRef window = activeWindowOf(app.get());
        if (!window) {
            return std::nullopt;
        }
        return AccessibleElementRef(worker.wrap(window.release()));
    }
    case AccessibleAttribute::menuBar: {
        AccessibleRef bar;
        // Windows are searched in child order, and the first menu bar found below any of them
        // wins.
        for (auto& window : childrenOf(app.get())) {
            bar = worker.findBelow(window.get(), [](AtspiAccessible* candidate) {
                return roleOf(candidate) == ATSPI_ROLE_MENU_BAR;
            });
            if (bar) {
                break;
            }
        }
        if (!bar) {
            return std::nullopt;
        }
        return AccessibleElementRef(worker.wrap(bar.release()));
    }
    default:
        // Other attributes are read off the application object as they are for any object.
        return readObjectAttribute(worker, app.get(), attribute);
    }
}

} // namespace

std::optional<AccessibleValue> AtspiAccessibility::copyAttribute(const AccessibleElement& element,
                                                                 AccessibleAttribute attribute) {
    // A one-element batch, so single and batched reads share one path.
    auto answers = copyAttributes(element, {attribute});
    return answers.empty() ? std::nullopt : std::move(answers.front());
}

std::vector<std::optional<AccessibleValue>>
AtspiAccessibility::copyAttributes(const AccessibleElement& element,
                                   const std::vector<AccessibleAttribute>& attributes) {
    using Answers = std::vector<std::optional<AccessibleValue>>;
    const Element* handle = asAtspi(element);
    if (handle == nullptr) {
        return Answers(attributes.size());
    }
    Worker& worker = *worker_;
    const Element::Kind kind = handle->kind;
    const std::int32_t pid = handle->pid;
    AtspiAccessible* object = handle->object;
    // All attributes are read in one worker job, so the caller waits once. The lambda copies kind,
    // pid, object and the attribute list because it runs on the worker's thread.
    auto answers = worker.run<Answers>(
        [&worker, kind, pid, object, attributes] {
            Answers read;
            read.reserve(attributes.size());
            for (const AccessibleAttribute attribute : attributes) {
                read.push_back(readAttribute(worker, kind, pid, object, attribute));
            }
            return read;
        },
        *handle);
    // With no answer, every attribute reads as absent, and the result still has one slot per
    // attribute, so callers can index by position.
    return answers ? std::move(*answers) : Answers(attributes.size());
}

std::optional<AccessibleValue>
AtspiAccessibility::copyParameterizedAttribute(const AccessibleElement& element,
                                               AccessibleParameterizedAttribute attribute,
                                               const AccessibleValue& parameter) {
    const Element* handle = asAtspi(element);
    const auto* range = std::get_if<AccessibleTextRange>(&parameter);
    // Only stringForRange with a text-range parameter on an object element is served.
    if (handle == nullptr || handle->object == nullptr || range == nullptr ||
        attribute != AccessibleParameterizedAttribute::stringForRange) {
        return std::nullopt;
    }
    AtspiAccessible* object = handle->object;
    const AccessibleTextRange wanted = *range;
    auto answer = worker_->run<std::optional<AccessibleValue>>(
        [object, wanted]() -> std::optional<AccessibleValue> {
            auto raw = fullText(object);
            // A negative length gives no answer rather than a reversed span.
            if (!raw || wanted.length < 0) {
                return std::nullopt;
            }
            auto text = std::optional<std::string>(withoutAstralPadding(*raw));
            // Location and length are in UTF-16 units. Example: in "a😀b" (bytes 1+4+1), location 1
            // and length 2 map to bytes 1 to 5, giving "😀".
            auto from = byteOffsetOf(*text, wanted.location, TextUnit::utf16);
            auto to = byteOffsetOf(*text, wanted.location + wanted.length, TextUnit::utf16);
            if (!from || !to) {
                return std::nullopt;
            }
            return text->substr(*from, *to - *from);
        },
        *handle);
    return answer ? std::move(*answer) : std::nullopt;
}

bool AtspiAccessibility::isAttributeSettable(const AccessibleElement& element,
                                             AccessibleAttribute attribute) {
    const Element* handle = asAtspi(element);
    // Only value, selectedText and selectedTextRange can be settable. The object must also offer
    // editable text, be in the editable state and not be read-only.
    if (handle == nullptr || handle->object == nullptr ||
        (attribute != AccessibleAttribute::value && attribute != AccessibleAttribute::selectedText &&
         attribute != AccessibleAttribute::selectedTextRange)) {
        return false;
    }
    AtspiAccessible* object = handle->object;
    return worker_
        ->run<bool>(
            [object] {
                Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(object));
                return editable && hasState(object, ATSPI_STATE_EDITABLE) &&
                       !hasState(object, ATSPI_STATE_READ_ONLY);
            },
            *handle)
        .value_or(false);
}

AccessibilityError AtspiAccessibility::setAttribute(const AccessibleElement& element,
                                                    AccessibleAttribute attribute,
                                                    const AccessibleValue& value) {
    const Element* handle = asAtspi(element);
    if (attribute == AccessibleAttribute::selectedTextRange) {
        const auto* range = std::get_if<AccessibleTextRange>(&value);
        if (handle == nullptr || handle->object == nullptr || range == nullptr) {
            // For a range write, an element of another backend or one with no object is reported
            // as an illegal argument, like a value of the wrong type.
            return AccessibilityError::illegalArgument;
        }
        AtspiAccessible* object = handle->object;
        const AccessibleTextRange wanted = *range;
        return worker_
            ->run<AccessibilityError>([object, wanted] { return selectRange(object, wanted); }, *handle)
            .value_or(AccessibilityError::cannotComplete);
    }
    const auto* text = std::get_if<std::string>(&value);
    if (handle == nullptr || handle->object == nullptr || text == nullptr) {
        return AccessibilityError::illegalArgument;
    }
    // Checked after the value's type, so a non-string for an unsupported attribute reports
    // illegalArgument first.
    if (attribute != AccessibleAttribute::value && attribute != AccessibleAttribute::selectedText) {
        return AccessibilityError::attributeUnsupported;
    }
    AtspiAccessible* object = handle->object;
    const std::string replacement = *text;
    auto answer = worker_->run<AccessibilityError>(
        [object, attribute, replacement] {
            // An object with no readable text cannot take either write.
            auto current = countedText(object);
            if (!current) {
                return AccessibilityError::attributeUnsupported;
            }
            if (attribute == AccessibleAttribute::selectedText) {
                // The selection's offsets are taken as they are in the object's own unit; an
                // object with no selection reports failure.
                auto offsets = selectionOffsets(object);
                if (!offsets) {
                    return AccessibilityError::failure;
                }
                return replaceText(object, *current, offsets->first, offsets->second, replacement);
            }
            // A whole new value: change only the span that differs, which keeps the toolkit's
            // undo history and formatting around it.
            const std::string& old = current->text;
            const std::int64_t oldCount = codePointCount(old);
            const std::int64_t newCount = codePointCount(replacement);
            // The common prefix and suffix are compared one code point at a time, so a multi-byte
            // character is never matched in part.
            std::int64_t prefix = 0;
            std::size_t oldByte = 0, newByte = 0;
            while (prefix < oldCount && prefix < newCount) {
                std::size_t oldNext = byteOffsetOfCodePoint(old, prefix + 1);
                std::size_t newNext = byteOffsetOfCodePoint(replacement, prefix + 1);
                if (old.compare(oldByte, oldNext - oldByte, replacement, newByte, newNext - newByte) != 0) {
                    break;
                }
                oldByte = oldNext;
                newByte = newNext;
                ++prefix;
            }
            std::int64_t suffix = 0;
            // The bound keeps suffix and prefix from overlapping. Example: old "cat", new "cart"
            // gives prefix 2 and suffix 1, so middle is "r" and the span is 2 to 2, an insertion.
            while (suffix < oldCount - prefix && suffix < newCount - prefix) {
                std::size_t oldFrom = byteOffsetOfCodePoint(old, oldCount - suffix - 1);
                std::size_t oldTo = byteOffsetOfCodePoint(old, oldCount - suffix);
                std::size_t newFrom = byteOffsetOfCodePoint(replacement, newCount - suffix - 1);
                std::size_t newTo = byteOffsetOfCodePoint(replacement, newCount - suffix);
                if (old.compare(oldFrom, oldTo - oldFrom, replacement, newFrom, newTo - newFrom) != 0) {
                    break;
                }
                ++suffix;
            }
            const std::size_t middleFrom = byteOffsetOfCodePoint(replacement, prefix);
            const std::string middle = replacement.substr(
                middleFrom, byteOffsetOfCodePoint(replacement, newCount - suffix) - middleFrom);
            // The span in the object's own unit.
            const std::string_view oldView(old);
            // Start and end are measured in the unit the object counts in, since replaceText
            // addresses the object's text in that unit.
            const auto start = lengthIn(oldView.substr(0, oldByte), current->unit);
            const auto end =
                lengthIn(oldView.substr(0, byteOffsetOfCodePoint(old, oldCount - suffix)), current->unit);
            return replaceText(object, *current, static_cast<gint>(start), static_cast<gint>(end), middle);
        },
        *handle);
    return answer.value_or(AccessibilityError::cannotComplete);
}

AccessibilityError AtspiAccessibility::performAction(const AccessibleElement& element, AccessibleAction) {
    const Element* handle = asAtspi(element);
    if (handle == nullptr || handle->object == nullptr) {
        return AccessibilityError::invalidElement;
    }
    AtspiAccessible* object = handle->object;
    auto answer = worker_->run<AccessibilityError>(
        [object] {
            Ref<AtspiAction> action(atspi_accessible_get_action_iface(object));
            if (!action) {
                return AccessibilityError::actionUnsupported;
            }
            ErrorSlot error;
            if (!atspi_action_do_action(action.get(), 0, error.out()) || error.failed()) {
                // errorFor maps the reported error onto this interface's error codes.
                return errorFor(error);
            }
            return AccessibilityError::success;
        },
        *handle);
    return answer.value_or(AccessibilityError::cannotComplete);
}

// AT-SPI's editable text replaces a span only as a deletion and then an insertion, two steps in the
// undo history of every toolkit that keeps one (GTK 3's source views, GTK 4, Qt, LibreOffice);
// replacing the whole text at once makes GTK 4 drop its undo history and Qt's line edits too.
bool AtspiAccessibility::writesSelectionInOneUndoStep(const AccessibleElement&) {
    return false;
}

void AtspiAccessibility::setMessagingTimeout(const AccessibleElement& element, double seconds) {
    if (const Element* handle = asAtspi(element)) {
        // Seconds become milliseconds with a floor of 1, so 0.0004 s or any negative value gives 1
        // ms. The handle is const here, so this field must be mutable.
        handle->timeoutMs = std::max(1, static_cast<int>(seconds * 1000));
    }
}

void AtspiAccessibility::setAnswerDeadline(const AccessibleElement& element, double seconds) {
    if (const Element* handle = asAtspi(element)) {
        // Stored as an absolute steady_clock count rather than a duration. For example, 2.5 s sets
        // it 2500 ms after now, with fractions of a millisecond dropped.
        handle->answerDeadline = (std::chrono::steady_clock::now() +
                                  std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000)))
                                     .time_since_epoch()
                                     .count();
    }
}

bool AtspiAccessibility::leftUnanswered(const AccessibleElement& element) {
    const Element* handle = asAtspi(element);
    // A handle of another backend never reads as unanswered.
    return handle != nullptr && handle->unanswered->load();
}

} // namespace Platform
