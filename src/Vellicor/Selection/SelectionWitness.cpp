// The desktop's witness of a selection read through accessibility. On X11 the PRIMARY selection
// is what the user selected last: a program claims it at every new selection, and asking for it
// sends no key and leaves the clipboard alone. A read is trusted as the user's selection only as
// far as PRIMARY (owned by the target) bears it out.
//
// Whether PRIMARY can be stale (the selection gone, its owner still holding it) depends on the
// toolkit: GTK 3, GTK 4 and LibreOffice let it go with the selection; Firefox, Chromium and Qt
// keep it until another program claims it. So a caret with nothing selected always outweighs
// PRIMARY: it is taken only where the target shows a selection, or a text element whose
// selection could not be read at all.

#include "Vellicor/Selection/SelectionService.h"

namespace Vellicor {

namespace {

// The same text as a browser or a word processor hands it to the two readers.
std::string comparable(std::string text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] == '\r' && index + 1 < text.size() && text[index + 1] == '\n') {
            continue;
        }
        result.push_back(text[index]);
    }
    return result;
}

} // namespace

SelectionResult SelectionService::unansweredTarget(SelectionResult found, std::int32_t targetPid,
                                                   const std::optional<std::string>& traceID) {
    // Only PRIMARY's owner is asked, never its text: a hung owner would not hand it over, and a
    // Qt or browser owner may still hold a selection that is gone.
    if (found.context || found.needsPermission ||
        !isTargetOrDescendant(platform_.windows.primarySelectionOwnerProcessID(), targetPid)) {
        return found;
    }
    logger_.info("Selection detect " + (traceID ? "[" + *traceID + "] " : std::string()) +
                 "not-read-whole reason=no-answer");
    found.notReadWhole = true;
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
    case ReadKind::selection: {
        auto primary = primaryOfTarget(targetPid);
        if (!primary || comparable(*primary) == comparable(read->selectedText)) {
            return SelectionResult{read, false};
        }
        return fromPrimary(*primary, "disagrees");
    }
    case ReadKind::unreadable:
        if (auto primary = primaryOfTarget(targetPid)) {
            return fromPrimary(*primary, reason);
        }
        // Neither another element nor a copy may stand in: a write over what they found would
        // replace a part of the selection, or all of it with an answer to a part.
        logger_.info(prefix + "not-read-whole " + reason);
        return SelectionResult{std::nullopt, false, true};
    case ReadKind::insertionPoint:
        return std::nullopt; // a caret with nothing selected: PRIMARY would be stale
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
