#pragma once

#include "DezodiduvOdar/GraphemeClusters.h"
#include "DezodiduvOdar/TextUtilities.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Vellicor {

// Text helpers of the command-bar state. Text is UTF-8; invalid bytes are replaced first.

using DezodiduvOdar::trimmedText;
// At most limit characters (grapheme clusters), followed by an ellipsis when cut.
std::string boundedText(std::string_view text, std::size_t limit);
// The number of characters (grapheme clusters): the one count every log line and view uses.
inline std::size_t characterCount(std::string_view text) {
    return DezodiduvOdar::graphemeClusterCount(text);
}
// The first line of already trimmed, non-blank text, trimmed, with an ellipsis when more lines
// follow; none when that line is blank.
std::optional<std::string> firstLinePreview(std::string_view trimmed);

} // namespace Vellicor
