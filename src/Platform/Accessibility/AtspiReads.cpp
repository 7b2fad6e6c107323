#include "Platform/Accessibility/AtspiReads.h"

#include "Platform/Accessibility/AtspiAccessibility.h"
#include "Platform/Accessibility/AtspiObjects.h"
#include "Platform/Accessibility/AtspiWorker.h"
#include "Platform/Accessibility/TextOffsets.h"

#include <algorithm>

namespace Platform::Atspi {

namespace {

// Selected siblings looked at: enough to find one besides the element itself.
constexpr gint selectedSiblingCap = 4;
// How far above a paragraph its table is looked for: the paragraph, its cell, the table.
constexpr int tableCellDepth = 3;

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

// The offset in UTF-16 units of an offset counted in the object's own unit, measured on the text
// before it. Absent when that text holds an embedded object: offsets beyond one count no text
// anybody can write to.
std::optional<std::int64_t> utf16Offset(AtspiAccessible* object, gint offset) {
    auto before = offset > 0 ? fullText(object, offset) : std::optional<std::string>("");
    if (!before || holdsEmbeddedObject(*before)) {
        return std::nullopt;
    }
    return lengthIn(withoutAstralPadding(*before), TextUnit::utf16);
}

} // namespace

std::optional<AccessibleValue> readObjectAttribute(Worker& worker, AtspiAccessible* object,
                                                   AccessibleAttribute attribute) {
    switch (attribute) {
    case AccessibleAttribute::selectedText: {
        Ref<AtspiText> text(atspi_accessible_get_text_iface(object));
        if (!text) {
            return std::nullopt;
        }
        // The count first: LibreOffice's cell editor counts no selection yet answers a range for
        // the first, one a reader must not take (see selectionUntold).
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
        const auto location = utf16Offset(object, start);
        if (!location) {
            return std::nullopt;
        }
        return AccessibleTextRange{*location, *length};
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
        return utf16Offset(object, caret);
    }
    case AccessibleAttribute::selectionGoesOnElsewhere: {
        // A word processor counts the paragraphs a selection touches as its document's selected
        // children; another of them holding selected text means this one holds only a part.
        // LibreOffice counts them but hands none out: then the count tells.
        AccessibleRef parent = worker.parentOf(object);
        const gint count = parent ? worker.selectedChildCount(parent.get()).value_or(0) : 0;
        if (count < 2) {
            return false;
        }
        Ref<AtspiSelection> selection(atspi_accessible_get_selection_iface(parent.get()));
        ErrorSlot error;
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
        AccessibleRef cell = worker.parentOf(object);
        if (!cell) {
            return false;
        }
        AccessibleRef document = worker.parentOf(cell.get());
        const auto role = document ? roleOf(document.get()) : std::nullopt;
        return role == ATSPI_ROLE_DOCUMENT_SPREADSHEET || role == ATSPI_ROLE_DOCUMENT_PRESENTATION;
    }
    case AccessibleAttribute::selectionSpansTableCells: {
        // A word processor's paragraph sits in a cell, the cell in its table; the table counts
        // the cells a selection covers as its selected children, and the nearest table answers.
        // Only an ancestor counting two selected children or more can answer yes: the roles (a
        // round trip each) are asked once one is met, of it and of the nearer ancestors, one of
        // which may be a nearer table that counts fewer. libatspi keeps which interfaces each
        // object has, so an ancestor that counts none costs no question.
        std::vector<AccessibleRef> roleUnasked;
        AccessibleRef current = referenced(object);
        for (int step = 0; step < tableCellDepth; ++step) {
            AccessibleRef parent = worker.parentOf(current.get());
            if (!parent) {
                return false;
            }
            if (worker.selectedChildCount(parent.get()).value_or(0) < 2) {
                roleUnasked.emplace_back(referenced(parent.get()));
                current = std::move(parent);
                continue;
            }
            for (auto& nearer : roleUnasked) {
                if (roleOf(nearer.get()) == ATSPI_ROLE_TABLE) {
                    return false;
                }
            }
            roleUnasked.clear();
            if (roleOf(parent.get()) == ATSPI_ROLE_TABLE) {
                return true;
            }
            current = std::move(parent);
        }
        return false;
    }
    case AccessibleAttribute::selectionStaysInElement: {
        // Firefox and Chromium tell an <input> and a textarea as an entry (single-line or
        // multi-line), GTK 3 its entries, password and spin fields by their own roles; Qt tells a
        // QLineEdit (with neither line state) and its text editors, GTK a text view and GTK 4 an
        // entry as editable text. A page's or a document's paragraph or section, a cell, take
        // other roles: a selection goes on past them.
        const auto role = roleOf(object);
        if (role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_PASSWORD_TEXT || role == ATSPI_ROLE_SPIN_BUTTON) {
            return true;
        }
        return role == ATSPI_ROLE_TEXT && hasState(object, ATSPI_STATE_EDITABLE);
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
        AccessibleRef parent = worker.parentOf(object);
        if (!parent || roleOf(parent.get()) == ATSPI_ROLE_DESKTOP_FRAME) {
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

} // namespace Platform::Atspi
