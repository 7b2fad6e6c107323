#include "Platform/Accessibility/AtspiAccessibility.h"

#include "Platform/Accessibility/AccessibilityBusStatus.h"
#include "Platform/Accessibility/AtspiObjects.h"
#include "Platform/Accessibility/AtspiWorker.h"
#include "Platform/Accessibility/TextOffsets.h"

#include <algorithm>
#include <cstdlib>

namespace Platform {

using namespace Atspi;

std::optional<MenuShortcut> menuShortcutFromKeyBinding(std::string_view binding) {
    const std::size_t separator = binding.rfind(';');
    std::string_view accelerator =
        separator == std::string_view::npos ? binding : binding.substr(separator + 1);
    MenuShortcut shortcut;
    bool primary = false;
    while (!accelerator.empty() && accelerator.front() == '<') {
        const std::size_t close = accelerator.find('>');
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
    if (accelerator.empty()) {
        return std::nullopt;
    }
    if (!primary) {
        shortcut.modifiers |= MenuItemModifiers::noPrimary;
    }
    shortcut.key = std::string(accelerator);
    return shortcut;
}

namespace {

// Selected siblings looked at: enough to find one besides the element itself.
constexpr gint selectedSiblingCap = 4;
// How far above a paragraph its table is looked for: the paragraph, its cell, the table.
constexpr int tableCellDepth = 3;
// How long a selection added is waited for; the selection read back decides either way.
constexpr int addSelectionTimeoutMs = 250;

// A D-Bus failure (no answer in time, the application gone) against a plain "no".
AccessibilityError errorFor(const ErrorSlot& error) {
    return error.error != nullptr ? AccessibilityError::cannotComplete : AccessibilityError::failure;
}

const Element* asAtspi(const AccessibleElement& element) {
    return dynamic_cast<const Element*>(&element);
}

AccessibleValue elementList(Worker& worker, std::vector<AccessibleRef> objects) {
    std::vector<AccessibleElementRef> list;
    for (auto& object : objects) {
        list.push_back(worker.wrap(object.release()));
    }
    return list;
}

// How deep embedded objects are followed: a document's paragraphs, a table's cells, their links.
constexpr int embeddedObjectDepth = 4;

std::optional<std::string> selectedOrWholeText(AtspiAccessible* object, int depth);

// The text with each embedded-object character replaced by what its object holds (a browser's
// document holds each paragraph as one such character). start is the text's offset in the
// object. Absent when an object cannot be followed: a read that keeps such a character is no
// read of the user's text.
std::optional<std::string> expandedText(AtspiAccessible* object, gint start, std::string_view text,
                                        int depth) {
    if (depth >= embeddedObjectDepth) {
        return std::nullopt;
    }
    Ref<AtspiHypertext> hypertext(atspi_accessible_get_hypertext_iface(object));
    if (!hypertext) {
        return std::nullopt;
    }
    std::string result;
    gint offset = start;
    std::size_t byte = 0;
    while (byte < text.size()) {
        const std::size_t next = text.find(embeddedObjectCharacter, byte);
        const std::string_view plain = text.substr(byte, next == std::string_view::npos ? next : next - byte);
        result.append(plain);
        if (next == std::string_view::npos) {
            break;
        }
        offset += static_cast<gint>(codePointCount(plain));
        ErrorSlot error;
        const gint index = atspi_hypertext_get_link_index(hypertext.get(), offset, error.out());
        if (error.failed() || index < 0) {
            return std::nullopt;
        }
        Ref<AtspiHyperlink> link(atspi_hypertext_get_link(hypertext.get(), index, error.out()));
        if (!link || error.failed()) {
            return std::nullopt;
        }
        AccessibleRef embedded(atspi_hyperlink_get_object(link.get(), 0, error.out()));
        if (!embedded || error.failed()) {
            return std::nullopt;
        }
        auto part = selectedOrWholeText(embedded.get(), depth + 1);
        if (!part) {
            return std::nullopt;
        }
        result += *part;
        offset += 1;
        byte = next + embeddedObjectCharacter.size();
    }
    return result;
}

// An embedded object's share of a selection around it: its own selection where it has one (the
// selection starts or ends in it), else all of its text.
std::optional<std::string> selectedOrWholeText(AtspiAccessible* object, int depth) {
    Ref<AtspiText> text(atspi_accessible_get_text_iface(object));
    if (!text) {
        return std::nullopt;
    }
    gint start = 0, end = -1;
    ErrorSlot error;
    if (atspi_text_get_n_selections(text.get(), error.out()) > 0 && !error.failed()) {
        AtspiRange* range = atspi_text_get_selection(text.get(), 0, error.out());
        if (range == nullptr || error.failed()) {
            g_free(range);
            return std::nullopt;
        }
        start = std::min(range->start_offset, range->end_offset);
        end = std::max(range->start_offset, range->end_offset);
        g_free(range);
    }
    auto part = textBetween(object, start, end);
    if (!part || !holdsEmbeddedObject(*part)) {
        return part;
    }
    return expandedText(object, start, *part, depth);
}

std::optional<AccessibleValue> readObjectAttribute(Worker& worker, AtspiAccessible* object,
                                                   AccessibleAttribute attribute) {
    switch (attribute) {
    case AccessibleAttribute::selectedText: {
        Ref<AtspiText> text(atspi_accessible_get_text_iface(object));
        if (!text) {
            return std::nullopt;
        }
        ErrorSlot error;
        gint count = atspi_text_get_n_selections(text.get(), error.out());
        if (error.failed()) {
            return std::nullopt;
        }
        if (count <= 0) {
            return std::string();
        }
        AtspiRange* range = atspi_text_get_selection(text.get(), 0, error.out());
        if (range == nullptr || error.failed()) {
            g_free(range);
            return std::nullopt;
        }
        gint start = std::min(range->start_offset, range->end_offset);
        gint end = std::max(range->start_offset, range->end_offset);
        g_free(range);
        if (end <= start) {
            return std::string();
        }
        gchar* selected = atspi_text_get_text(text.get(), start, end, error.out());
        if (error.failed()) {
            g_free(selected);
            return std::nullopt;
        }
        std::string result = takeString(selected);
        if (holdsEmbeddedObject(result)) {
            auto expanded = expandedText(object, start, result, 0);
            if (!expanded) {
                return std::nullopt;
            }
            return withoutAstralPadding(*expanded); // no range: the text is not the object's own
        }
        result = withoutAstralPadding(result);
        worker.noteSelectionRead(object, start, lengthIn(result, TextUnit::utf16));
        return result;
    }
    case AccessibleAttribute::selectedTextRange: {
        // The object cuts its text at its own offsets: what comes before the selection and the
        // selection itself, measured in UTF-16, are the range whatever unit the object counts.
        // Only text up to the selection's end is read: a long document is not sent whole.
        std::optional<std::int64_t> length;
        gint start = 0;
        if (auto read = worker.selectionJustRead(object)) {
            start = read->start;
            length = read->utf16Length;
        } else {
            auto offsets = selectionOffsets(object);
            if (!offsets) {
                return std::nullopt;
            }
            start = offsets->first;
            auto selected = offsets->second > start ? textBetween(object, start, offsets->second)
                                                    : std::optional<std::string>("");
            if (!selected) {
                return std::nullopt;
            }
            // Offsets around embedded objects count no text anybody can write to.
            if (holdsEmbeddedObject(*selected)) {
                return std::nullopt;
            }
            length = lengthIn(withoutAstralPadding(*selected), TextUnit::utf16);
        }
        auto before = start > 0 ? fullText(object, start) : std::optional<std::string>("");
        if (!before || holdsEmbeddedObject(*before)) {
            return std::nullopt;
        }
        return AccessibleTextRange{lengthIn(withoutAstralPadding(*before), TextUnit::utf16), *length};
    }
    case AccessibleAttribute::caretOffset: {
        Ref<AtspiText> text(atspi_accessible_get_text_iface(object));
        if (!text) {
            return std::nullopt;
        }
        ErrorSlot error;
        const gint caret = atspi_text_get_caret_offset(text.get(), error.out());
        if (error.failed() || caret < 0) {
            return std::nullopt;
        }
        auto before = caret > 0 ? fullText(object, caret) : std::optional<std::string>("");
        if (!before || holdsEmbeddedObject(*before)) {
            return std::nullopt;
        }
        return std::int64_t{lengthIn(withoutAstralPadding(*before), TextUnit::utf16)};
    }
    case AccessibleAttribute::selectionGoesOnElsewhere: {
        // A word processor counts the paragraphs a selection touches as its document's selected
        // children; another of them holding selected text means this one holds only a part.
        // LibreOffice counts them but hands none out: then the count tells.
        ErrorSlot error;
        AccessibleRef parent(atspi_accessible_get_parent(object, error.out()));
        if (!parent || error.failed()) {
            return false;
        }
        Ref<AtspiSelection> selection(atspi_accessible_get_selection_iface(parent.get()));
        if (!selection) {
            return false;
        }
        const gint count = atspi_selection_get_n_selected_children(selection.get(), error.out());
        if (error.failed() || count < 2) {
            return false;
        }
        bool unreadable = false;
        for (gint index = 0; index < std::min(count, selectedSiblingCap); ++index) {
            AccessibleRef sibling(atspi_selection_get_selected_child(selection.get(), index, error.out()));
            if (!sibling) {
                unreadable = true;
                continue;
            }
            if (sibling.get() == object) {
                continue;
            }
            auto offsets = selectionOffsets(sibling.get());
            if (offsets && offsets->second > offsets->first) {
                return true;
            }
        }
        return unreadable;
    }
    case AccessibleAttribute::selectionUntold: {
        // LibreOffice's cell editor and its slides' text boxes: a paragraph in the cell's or the
        // box's panel, in the spreadsheet or the presentation.
        ErrorSlot error;
        AccessibleRef cell(atspi_accessible_get_parent(object, error.out()));
        if (!cell || error.failed()) {
            return false;
        }
        AccessibleRef document(atspi_accessible_get_parent(cell.get(), error.out()));
        const auto role = document && !error.failed() ? roleOf(document.get()) : std::nullopt;
        return role == ATSPI_ROLE_DOCUMENT_SPREADSHEET || role == ATSPI_ROLE_DOCUMENT_PRESENTATION;
    }
    case AccessibleAttribute::selectionSpansTableCells: {
        // A word processor's paragraph sits in a cell, the cell in its table; the table counts
        // the cells a selection covers as its selected children.
        ErrorSlot error;
        AccessibleRef current(static_cast<AtspiAccessible*>(g_object_ref(object)));
        for (int step = 0; step < tableCellDepth; ++step) {
            AccessibleRef parent(atspi_accessible_get_parent(current.get(), error.out()));
            if (!parent || error.failed()) {
                return false;
            }
            if (roleOf(parent.get()) == ATSPI_ROLE_TABLE) {
                Ref<AtspiSelection> selection(atspi_accessible_get_selection_iface(parent.get()));
                return selection &&
                       atspi_selection_get_n_selected_children(selection.get(), error.out()) >= 2 &&
                       !error.failed();
            }
            current = std::move(parent);
        }
        return false;
    }
    case AccessibleAttribute::value: {
        auto text = fullText(object);
        if (!text) {
            return std::nullopt;
        }
        return withoutAstralPadding(*text);
    }
    case AccessibleAttribute::role: {
        auto role = roleOf(object);
        if (!role) {
            return std::nullopt;
        }
        return takeString(atspi_role_get_name(*role));
    }
    case AccessibleAttribute::name: {
        ErrorSlot error;
        std::string name = takeString(atspi_accessible_get_name(object, error.out()));
        if (error.failed() || name.empty()) {
            return std::nullopt;
        }
        return name;
    }
    case AccessibleAttribute::editable:
        return hasState(object, ATSPI_STATE_EDITABLE) && !hasState(object, ATSPI_STATE_READ_ONLY);
    case AccessibleAttribute::enabled:
        return hasState(object, ATSPI_STATE_ENABLED) && hasState(object, ATSPI_STATE_SENSITIVE);
    case AccessibleAttribute::parent: {
        ErrorSlot error;
        AccessibleRef parent(atspi_accessible_get_parent(object, error.out()));
        if (!parent || error.failed() || roleOf(parent.get()) == ATSPI_ROLE_DESKTOP_FRAME) {
            return std::nullopt;
        }
        return AccessibleElementRef(worker.wrap(parent.release()));
    }
    case AccessibleAttribute::children:
        return elementList(worker, childrenOf(object));
    case AccessibleAttribute::visibleChildren: {
        std::vector<AccessibleRef> visible;
        for (auto& child : childrenOf(object)) {
            if (hasState(child.get(), ATSPI_STATE_SHOWING)) {
                visible.push_back(std::move(child));
            }
        }
        return elementList(worker, std::move(visible));
    }
    case AccessibleAttribute::selectedChildren: {
        Ref<AtspiSelection> selection(atspi_accessible_get_selection_iface(object));
        if (!selection) {
            return std::nullopt;
        }
        ErrorSlot error;
        gint count = atspi_selection_get_n_selected_children(selection.get(), error.out());
        std::vector<AccessibleRef> selected;
        for (gint index = 0; index < std::min(count, childListCap); ++index) {
            if (AtspiAccessible* child =
                    atspi_selection_get_selected_child(selection.get(), index, error.out())) {
                selected.emplace_back(child);
            }
        }
        return elementList(worker, std::move(selected));
    }
    case AccessibleAttribute::menuItemCommandCharacter:
    case AccessibleAttribute::menuItemCommandModifiers: {
        Ref<AtspiAction> action(atspi_accessible_get_action_iface(object));
        if (!action) {
            return std::nullopt;
        }
        ErrorSlot error;
        std::string binding = takeString(atspi_action_get_key_binding(action.get(), 0, error.out()));
        auto shortcut = menuShortcutFromKeyBinding(binding);
        if (error.failed() || !shortcut) {
            return std::nullopt;
        }
        if (attribute == AccessibleAttribute::menuItemCommandCharacter) {
            return shortcut->key;
        }
        return shortcut->modifiers;
    }
    default:
        return std::nullopt;
    }
}

// Replaces [start, end) of the object's text, counted in its own unit; puts deleted text back when
// the insertion fails so a half-done write loses nothing.
AccessibilityError replaceText(AtspiAccessible* object, const CountedText& current, gint start, gint end,
                               const std::string& replacement) {
    Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(object));
    if (!editable) {
        return AccessibilityError::attributeUnsupported;
    }
    const auto from = byteOffsetOf(current.text, start, current.unit);
    const auto to = byteOffsetOf(current.text, end, current.unit);
    if (!from || !to || *to < *from) {
        return AccessibilityError::illegalArgument;
    }
    ErrorSlot error;
    if (end > start) {
        if (!atspi_editable_text_delete_text(editable.get(), start, end, error.out()) || error.failed()) {
            return errorFor(error);
        }
    }
    if (!replacement.empty()) {
        if (!atspi_editable_text_insert_text(editable.get(), start, replacement.c_str(),
                                             insertLength(object, replacement), error.out()) ||
            error.failed()) {
            AccessibilityError failure = errorFor(error);
            if (end > start) {
                const std::string removed = current.text.substr(*from, *to - *from);
                atspi_editable_text_insert_text(editable.get(), start, removed.c_str(),
                                                insertLength(object, removed), error.out());
            }
            return failure;
        }
    }
    return AccessibilityError::success;
}

// Selects the UTF-16 range, or for an empty one puts the caret there with no selection left. The
// selections go first: moving the caret clears them in GTK and Qt, but the interface does not
// promise it.
AccessibilityError selectRange(AtspiAccessible* object, AccessibleTextRange range) {
    Ref<AtspiText> text(atspi_accessible_get_text_iface(object));
    if (!text || range.location < 0 || range.length < 0) {
        return AccessibilityError::attributeUnsupported;
    }
    auto current = countedText(object);
    auto start = current ? offsetOfUtf16(current->text, range.location, current->unit) : std::nullopt;
    auto end =
        current ? offsetOfUtf16(current->text, range.location + range.length, current->unit) : std::nullopt;
    if (!start || !end) {
        return AccessibilityError::illegalArgument;
    }
    // A selection that would not go is no reason to leave the caret where it is; the caller reads
    // the outcome back.
    ErrorSlot error;
    const gint selections = atspi_text_get_n_selections(text.get(), error.out());
    for (gint index = error.failed() ? -1 : std::min(selections, 16) - 1; index >= 0; --index) {
        atspi_text_remove_selection(text.get(), index, error.out());
    }
    if (*end == *start) {
        if (!atspi_text_set_caret_offset(text.get(), static_cast<gint>(*start), error.out()) ||
            error.failed()) {
            return errorFor(error);
        }
        return AccessibilityError::success;
    }
    if (!atspi_text_set_selection(text.get(), 0, static_cast<gint>(*start), static_cast<gint>(*end),
                                  error.out()) ||
        error.failed()) {
        // GTK 4.8's text view refuses SetSelection, and its AddSelection selects but never answers
        // (its reply has the wrong type): the answer is not waited for long, the selection read
        // back decides.
        atspi_set_timeout(addSelectionTimeoutMs, addSelectionTimeoutMs);
        atspi_text_add_selection(text.get(), static_cast<gint>(*start), static_cast<gint>(*end), error.out());
    }
    const auto selected = selectionOffsets(object);
    if (!selected || selected->first != *start || selected->second != *end) {
        return AccessibilityError::failure;
    }
    return AccessibilityError::success;
}

} // namespace

AtspiAccessibility::AtspiAccessibility(std::int32_t ownPid) : worker_(std::make_shared<Worker>(ownPid)) {
    worker_->start(qtLeavesGlibDefaultContext());
}

AtspiAccessibility::~AtspiAccessibility() {
    worker_->stop();
}

void AtspiAccessibility::prepareProcess() {
    setenv("QT_NO_GLIB", "1", 1);
}

bool AtspiAccessibility::isEnabled() {
    return isAccessibilityBusEnabled();
}

bool AtspiAccessibility::requestEnabled() {
    setAccessibilityBusEnabled(true);
    return isAccessibilityBusEnabled();
}

bool AtspiAccessibility::isConnected() {
    return worker_->connected();
}

AccessibleElementRef AtspiAccessibility::systemWideElement() {
    return std::make_shared<Element>(Element::Kind::systemWide, 0, nullptr, worker_);
}

AccessibleElementRef AtspiAccessibility::applicationElement(std::int32_t pid) {
    return std::make_shared<Element>(Element::Kind::application, pid, nullptr, worker_);
}

std::optional<std::int32_t> AtspiAccessibility::processID(const AccessibleElement& element) {
    const Element* handle = asAtspi(element);
    if (handle == nullptr || handle->kind == Element::Kind::systemWide) {
        return std::nullopt;
    }
    if (handle->kind == Element::Kind::application) {
        return handle->pid;
    }
    AtspiAccessible* object = handle->object;
    auto pid = worker_->run<std::int32_t>(
        [object]() -> std::int32_t {
            ErrorSlot error;
            auto answer = static_cast<std::int32_t>(atspi_accessible_get_process_id(object, error.out()));
            return error.failed() ? -1 : answer;
        },
        *handle);
    if (!pid || *pid < 0) {
        return std::nullopt;
    }
    return pid;
}

std::optional<AccessibleValue> AtspiAccessibility::copyAttribute(const AccessibleElement& element,
                                                                 AccessibleAttribute attribute) {
    const Element* handle = asAtspi(element);
    if (handle == nullptr) {
        return std::nullopt;
    }
    Worker& worker = *worker_;
    const Element::Kind kind = handle->kind;
    const std::int32_t pid = handle->pid;
    AtspiAccessible* object = handle->object;
    auto answer = worker.run<std::optional<AccessibleValue>>(
        [&worker, kind, pid, object, attribute]() -> std::optional<AccessibleValue> {
            if (kind == Element::Kind::object) {
                if (attribute == AccessibleAttribute::focusedElement ||
                    attribute == AccessibleAttribute::menuBar) {
                    return std::nullopt;
                }
                return readObjectAttribute(worker, object, attribute);
            }
            if (kind == Element::Kind::systemWide) {
                std::int32_t activePid = 0;
                AccessibleRef window = worker.activeWindow(&activePid);
                if (!window) {
                    return std::nullopt;
                }
                if (attribute == AccessibleAttribute::focusedWindow) {
                    return AccessibleElementRef(worker.wrap(window.release()));
                }
                if (attribute == AccessibleAttribute::focusedElement) {
                    AccessibleRef focused = worker.focusedIn(window.get());
                    if (!focused) {
                        return std::nullopt;
                    }
                    return AccessibleElementRef(worker.wrap(focused.release()));
                }
                return std::nullopt;
            }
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
                return readObjectAttribute(worker, app.get(), attribute);
            }
        },
        *handle);
    return answer ? std::move(*answer) : std::nullopt;
}

std::optional<AccessibleValue>
AtspiAccessibility::copyParameterizedAttribute(const AccessibleElement& element,
                                               AccessibleParameterizedAttribute attribute,
                                               const AccessibleValue& parameter) {
    const Element* handle = asAtspi(element);
    const auto* range = std::get_if<AccessibleTextRange>(&parameter);
    if (handle == nullptr || handle->object == nullptr || range == nullptr ||
        attribute != AccessibleParameterizedAttribute::stringForRange) {
        return std::nullopt;
    }
    AtspiAccessible* object = handle->object;
    const AccessibleTextRange wanted = *range;
    auto answer = worker_->run<std::optional<AccessibleValue>>(
        [object, wanted]() -> std::optional<AccessibleValue> {
            auto raw = fullText(object);
            if (!raw || wanted.length < 0) {
                return std::nullopt;
            }
            auto text = std::optional<std::string>(withoutAstralPadding(*raw));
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
    if (attribute != AccessibleAttribute::value && attribute != AccessibleAttribute::selectedText) {
        return AccessibilityError::attributeUnsupported;
    }
    AtspiAccessible* object = handle->object;
    const std::string replacement = *text;
    auto answer = worker_->run<AccessibilityError>(
        [object, attribute, replacement] {
            auto current = countedText(object);
            if (!current) {
                return AccessibilityError::attributeUnsupported;
            }
            if (attribute == AccessibleAttribute::selectedText) {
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
        handle->timeoutMs = std::max(1, static_cast<int>(seconds * 1000));
    }
}

void AtspiAccessibility::setAnswerDeadline(const AccessibleElement& element, double seconds) {
    if (const Element* handle = asAtspi(element)) {
        handle->answerDeadline = (std::chrono::steady_clock::now() +
                                  std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000)))
                                     .time_since_epoch()
                                     .count();
    }
}

bool AtspiAccessibility::leftUnanswered(const AccessibleElement& element) {
    const Element* handle = asAtspi(element);
    return handle != nullptr && handle->unanswered->load();
}

} // namespace Platform
