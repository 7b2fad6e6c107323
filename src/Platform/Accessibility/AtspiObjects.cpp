#include "Platform/Accessibility/AtspiObjects.h"

#include <algorithm>

namespace Platform::Atspi {

bool hasState(AtspiAccessible* object, AtspiStateType state) {
    Ref<AtspiStateSet> states(atspi_accessible_get_state_set(object));
    return states && atspi_state_set_contains(states.get(), state);
}

std::optional<AtspiRole> roleOf(AtspiAccessible* object) {
    ErrorSlot error;
    AtspiRole role = atspi_accessible_get_role(object, error.out());
    if (error.failed()) {
        return std::nullopt;
    }
    return role;
}

std::vector<AccessibleRef> childrenOf(AtspiAccessible* object) {
    std::vector<AccessibleRef> children;
    ErrorSlot error;
    gint count = atspi_accessible_get_child_count(object, error.out());
    if (error.failed() || count <= 0) {
        return children;
    }
    count = std::min(count, childListCap);
    for (gint index = 0; index < count; ++index) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(object, index, error.out());
        if (child != nullptr) {
            children.emplace_back(child);
        }
    }
    return children;
}

std::optional<std::string> fullText(AtspiAccessible* object, gint end) {
    return textBetween(object, 0, end);
}

std::optional<std::string> textBetween(AtspiAccessible* object, gint start, gint end) {
    Ref<AtspiText> text(atspi_accessible_get_text_iface(object));
    if (!text) {
        return std::nullopt;
    }
    ErrorSlot error;
    gchar* contents = atspi_text_get_text(text.get(), start, end, error.out());
    if (error.failed()) {
        g_free(contents);
        return std::nullopt;
    }
    return takeString(contents);
}

std::optional<std::pair<gint, gint>> selectionOffsets(AtspiAccessible* object) {
    Ref<AtspiText> text(atspi_accessible_get_text_iface(object));
    if (!text) {
        return std::nullopt;
    }
    ErrorSlot error;
    gint count = atspi_text_get_n_selections(text.get(), error.out());
    if (!error.failed() && count > 0) {
        AtspiRange* range = atspi_text_get_selection(text.get(), 0, error.out());
        if (range != nullptr) {
            std::pair<gint, gint> offsets{std::min(range->start_offset, range->end_offset),
                                          std::max(range->start_offset, range->end_offset)};
            g_free(range);
            if (!error.failed() && offsets.first >= 0) {
                return offsets;
            }
        }
    }
    gint caret = atspi_text_get_caret_offset(text.get(), error.out());
    if (error.failed() || caret < 0) {
        return std::nullopt;
    }
    return std::make_pair(caret, caret);
}

std::optional<CountedText> countedText(AtspiAccessible* object) {
    Ref<AtspiText> text(atspi_accessible_get_text_iface(object));
    if (!text) {
        return std::nullopt;
    }
    // A keystroke between the two reads makes them disagree: read both once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto contents = fullText(object);
        ErrorSlot error;
        const gint count = atspi_text_get_character_count(text.get(), error.out());
        if (!contents || error.failed()) {
            return std::nullopt;
        }
        if (auto unit = unitOfCount(*contents, count)) {
            return CountedText{std::move(*contents), *unit};
        }
    }
    return std::nullopt;
}

gint insertLength(AtspiAccessible* object, std::string_view text) {
    // Only the application's root answers its toolkit's name in Qt and GTK 4.
    ErrorSlot error;
    AccessibleRef application(atspi_accessible_get_application(object, error.out()));
    std::string toolkit;
    if (application && !error.failed()) {
        toolkit = takeString(atspi_accessible_get_toolkit_name(application.get(), error.out()));
    }
    const bool qt = !error.failed() && g_ascii_strcasecmp(toolkit.c_str(), "Qt") == 0;
    return static_cast<gint>(qt ? lengthIn(text, TextUnit::utf16) : static_cast<std::int64_t>(text.size()));
}

AccessibleRef activeWindowOf(AtspiAccessible* app) {
    for (auto& window : childrenOf(app)) {
        if (hasState(window.get(), ATSPI_STATE_ACTIVE)) {
            return std::move(window);
        }
    }
    return {};
}

} // namespace Platform::Atspi
