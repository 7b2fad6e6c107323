#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Vellicor {

// Text helpers of the command-bar state. Text is UTF-8; invalid bytes are replaced first.

// Trimmed of white space and line breaks at both ends.
std::string trimmedText(std::string_view text);
// At most limit characters (grapheme clusters), followed by an ellipsis when cut.
std::string boundedText(std::string_view text, std::size_t limit);
// The number of characters (grapheme clusters).
std::size_t characterCount(std::string_view text);
// The first line of already trimmed, non-blank text, trimmed, with an ellipsis when more lines
// follow; none when that line is blank.
std::optional<std::string> firstLinePreview(std::string_view trimmed);

} // namespace Vellicor
