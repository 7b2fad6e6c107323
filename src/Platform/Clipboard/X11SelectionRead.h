#pragma once

#include "Platform/Clipboard/Clipboard.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Platform {

// How long a selection's owner may take over one answer: its list of formats, one format, or
// one part of a format it sends in parts. A browser converting a copied image takes 0.5-1.7 s a
// format; an owner silent for longer is taken as not answering.
inline constexpr std::chrono::milliseconds selectionAnswerBound{2500};

struct X11SelectionRead {
    // Under the X target names, byte for byte; incomplete when the owner did not answer, went
    // away or was replaced while it was read (what arrived whole from it is kept).
    ClipboardSnapshot snapshot;
    std::uint32_t owner = 0; // the window asked; 0 when nobody owned the selection
    bool ownerReplaced = false;
};

// Reads a selection ("CLIPBOARD", "PRIMARY") from its owner over a connection of its own, on the
// calling thread: every format it lists (the X meta targets aside), or only the first of
// `wanted` it hands over. Each answer is bounded by answerBound, the whole by nothing else: an
// owner that answers each request in time is read whole however much it holds. No display: an
// empty read.
X11SelectionRead readX11Selection(const char* selection, const std::vector<std::string>& wanted,
                                  std::chrono::milliseconds answerBound);

// The selection's text as UTF-8 (UTF8_STRING, else Latin-1 STRING); absent when its owner holds
// none or did not answer in time.
std::optional<std::string> readX11SelectionText(const char* selection, std::chrono::milliseconds answerBound);

} // namespace Platform
