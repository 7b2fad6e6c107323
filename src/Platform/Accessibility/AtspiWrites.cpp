#include "Platform/Accessibility/AtspiWrites.h"

#include "Platform/Accessibility/TextOffsets.h"

#include <algorithm>

namespace Platform::Atspi {

namespace {

// How long a selection added is waited for; the selection read back decides either way.
constexpr int addSelectionTimeoutMs = 250;

} // namespace

AccessibilityError errorFor(const ErrorSlot& error) {
    return error.error != nullptr ? AccessibilityError::cannotComplete : AccessibilityError::failure;
}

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

} // namespace Platform::Atspi
