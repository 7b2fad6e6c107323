// The desktop's witness of a selection read through accessibility. On X11 the PRIMARY selection
// is what the user selected last, as far as its owner claimed it again: asking for it sends no
// key and leaves the clipboard alone. Two facts are weighed and neither wins by rule.
//
// PRIMARY goes stale wherever a program moves its selection without claiming PRIMARY again:
// Firefox and Chromium for a page script's select(), setSelectionRange() or getSelection()
// range, Chromium's find, Tab into a field that selects its text; Qt for Tab into a QLineEdit and
// its editors' find. And it outlives a selection that is gone in Firefox, Chromium, Qt and some
// of LibreOffice, so a caret with nothing selected always outweighs it. GTK 3, GTK 4 and
// LibreOffice Writer claim it at every selection and let it go with the selection.
//
// So PRIMARY stands in only where the read is shown defective by the desktop's own facts (an
// embedded object's stand-in, a range its caret contradicts, a part of PRIMARY's text cut off by
// the edges of an element a selection can go on past, a text element whose selection could not
// be read); a field's selection (an entry, a textarea, a line edit) can't leave it and is read as
// itself; a read that holds together (a range, its text, the caret at one of its ends) stands
// against a PRIMARY holding something else; and where neither can be shown right, nothing is read.

#include "Platform/Accessibility/TextOffsets.h"
#include "Vellicor/Selection/ComparableText.h"
#include "Vellicor/Selection/SelectionService.h"

#include <cctype>

namespace Vellicor {

namespace {

// The text without its white space: a browser's read of several paragraphs joins them with
// nothing between, where PRIMARY has line ends.
std::string words(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (!std::isspace(static_cast<unsigned char>(c))) {
            result.push_back(c);
        }
    }
    return result;
}

} // namespace

bool SelectionService::cutByItsElement(const SelectionContext& read, const std::string& primary) {
    if (!read.element || !read.selectedRange) {
        return false;
    }
    // A field's selection ends at its edges whatever PRIMARY holds: Firefox and Qt select a
    // field's text on Tab without claiming PRIMARY, which keeps the line selected before it.
    auto& ax = platform_.accessibility;
    if (axCopyAttribute<bool>(ax, *read.element, Platform::AccessibleAttribute::selectionStaysInElement)
            .value_or(false)) {
        return false;
    }
    const std::string part = comparable(read.selectedText), whole = comparable(primary);
    const TextRange range = *read.selectedRange;
    std::optional<std::int64_t> elementLength; // asked once, and only when an end must be known
    auto endsWithElement = [&] {
        if (!elementLength) {
            auto text = axCopyAttribute<std::string>(ax, *read.element, Platform::AccessibleAttribute::value);
            elementLength = text ? Platform::lengthIn(*text, Platform::TextUnit::utf16) : -1;
        }
        return range.location + range.length == *elementLength;
    };
    // PRIMARY's text before the part must lie before the element's start, and after it beyond
    // its end; a part inside the element with PRIMARY's rest beside it is a selection moved.
    for (auto at = whole.find(part); !part.empty() && at != std::string::npos;
         at = whole.find(part, at + 1)) {
        const bool before = at > 0, after = at + part.size() < whole.size();
        if ((!before || range.location == 0) && (!after || endsWithElement())) {
            return true;
        }
    }
    return false;
}

SelectionResult SelectionService::unansweredTarget(SelectionResult found, std::int32_t targetPid,
                                                   const std::optional<std::string>& traceID) {
    // Only PRIMARY's owner is asked, never its text: a hung owner would not hand it over, and a
    // Qt or browser owner may still hold a selection that is gone.
    if (found.context || found.needsPermission ||
        !isTargetOrDescendant(platform_.windows.primarySelectionOwnerProcessID(), targetPid)) {
        return found;
    }
    logger_.info("Selection detect " + (traceID ? "[" + *traceID + "] " : std::string()) +
                 "selection-unread reason=no-answer");
    found.selectionUnread = true;
    return found;
}

std::optional<std::string> SelectionService::primaryOfTarget(std::int32_t targetPid) {
    if (!isTargetOrDescendant(platform_.windows.primarySelectionOwnerProcessID(), targetPid)) {
        return std::nullopt;
    }
    auto text = platform_.clipboard.primarySelectionText();
    if (!text || text->empty()) {
        return std::nullopt;
    }
    return text;
}

std::optional<SelectionResult> SelectionService::witnessed(ReadKind kind,
                                                           const std::optional<SelectionContext>& read,
                                                           const std::string& reason, std::int32_t targetPid,
                                                           const std::optional<std::string>& traceID,
                                                           const std::function<bool()>& insertionTarget) {
    const std::string prefix = "Selection detect " + (traceID ? "[" + *traceID + "] " : std::string());
    // PRIMARY's text stands alone: no element and no range, so a replacement pastes over exactly
    // what is selected and nothing is written through accessibility over a range not verified.
    auto fromPrimary = [&](const std::string& text, const std::string& why) {
        logger_.info(prefix + "primary-over-accessibility reason=" + why);
        return SelectionResult{SelectionContext{nullptr, text, std::nullopt, targetPid}, false};
    };
    switch (kind) {
    case ReadKind::selection:
    case ReadKind::unbounded: {
        auto primary = primaryOfTarget(targetPid);
        if (!primary || comparable(*primary) == comparable(read->selectedText)) {
            return SelectionResult{read, false};
        }
        if (cutByItsElement(*read, *primary)) {
            return fromPrimary(*primary, "part-of-primary");
        }
        if (kind == ReadKind::selection) {
            // The read holds together: PRIMARY is what was selected before the program moved it.
            logger_.info(prefix + "accessibility-over-primary reason=primary-stale range=" +
                         std::to_string(read->selectedRange->location) + ":" +
                         std::to_string(read->selectedRange->length));
            return SelectionResult{read, false};
        }
        if (words(*primary) == words(read->selectedText)) {
            return fromPrimary(*primary, "line-ends");
        }
        // Nothing bears out the read, and PRIMARY may be stale: neither is the user's selection
        // for sure, and a write would go over text not read.
        logger_.info(prefix + "selection-unread reason=primary-disagrees");
        return SelectionResult{std::nullopt, false, true};
    }
    case ReadKind::unreadable:
        if (auto primary = primaryOfTarget(targetPid)) {
            return fromPrimary(*primary, reason);
        }
        // Neither another element nor a copy may stand in: a write over what they found would
        // replace a part of the selection, or all of it with an answer to a part.
        logger_.info(prefix + "selection-unread " + reason);
        return SelectionResult{std::nullopt, false, true};
    case ReadKind::nothing:
        if (insertionTarget()) {
            if (auto primary = primaryOfTarget(targetPid)) {
                return fromPrimary(*primary, "unread");
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace Vellicor
