#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace Platform {

// AT-SPI counts text in code points; the application counts UTF-16 code units.

// UTF-16 units of the first codePoints code points of UTF-8 text (clamped to its end).
std::int64_t utf16OffsetOfCodePoint(std::string_view utf8, std::int64_t codePoints);
// Code points before the UTF-16 offset; absent when the offset is beyond the text or splits a
// surrogate pair.
std::optional<std::int64_t> codePointOffsetOfUtf16(std::string_view utf8, std::int64_t utf16Offset);
// Byte offset of the code point with that index (clamped to the end).
std::size_t byteOffsetOfCodePoint(std::string_view utf8, std::int64_t codePoints);
std::int64_t codePointCount(std::string_view utf8);

} // namespace Platform
