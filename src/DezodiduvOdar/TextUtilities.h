#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace DezodiduvOdar {

// Length of the valid UTF-8 sequence at the start of text (1-4), or 0 when it is not one.
std::size_t validUtf8SequenceLength(std::string_view text);
bool isValidUtf8(std::string_view text);
// Replaces every invalid sequence with U+FFFD.
std::string sanitizedUtf8(std::string_view text);

// Decodes the code point at text[index] (which must start a valid sequence) and advances index.
char32_t decodeUtf8(std::string_view text, std::size_t& index);

// White space and line breaks: Unicode Zs, tab, U+000A-000D, U+0085, U+2028, U+2029.
bool isWhitespaceOrNewline(char32_t codePoint);
// Trims white space and line breaks from both ends of valid UTF-8 text.
std::string_view trimmedWhitespace(std::string_view text);
// The text with invalid sequences replaced by U+FFFD, trimmed like trimmedWhitespace.
std::string trimmedText(std::string_view text);
// The value of one hexadecimal digit (either case), or -1.
int hexDigitValue(char c);

inline bool isBlank(std::string_view text) {
    return trimmedWhitespace(text).empty();
}

} // namespace DezodiduvOdar
