#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Platform {

// What an accessible object counts its text offsets and lengths in: GTK counts characters (code
// points); Qt and LibreOffice count UTF-16 code units. The application side counts UTF-16 units.
enum class TextUnit { codePoints, utf16 };

// The unit an object's character count tells, given the text it reported with it. Text without a
// character beyond the BMP counts alike in both units (code points are answered then); absent
// when the count fits neither, as when the text changed between the two reads.
std::optional<TextUnit> unitOfCount(std::string_view utf8, std::int64_t characterCount);

// Length of UTF-8 text in the unit.
std::int64_t lengthIn(std::string_view utf8, TextUnit unit);
// Byte offset of the offset counted in the unit; absent beyond the text's end or inside a
// surrogate pair.
std::optional<std::size_t> byteOffsetOf(std::string_view utf8, std::int64_t offset, TextUnit unit);
// The offset in UTF-16 units of the offset counted in the unit, and back.
std::optional<std::int64_t> utf16OffsetOf(std::string_view utf8, std::int64_t offset, TextUnit unit);
std::optional<std::int64_t> offsetOfUtf16(std::string_view utf8, std::int64_t utf16Offset, TextUnit unit);

// Byte offset of the code point with that index (clamped to the end).
std::size_t byteOffsetOfCodePoint(std::string_view utf8, std::int64_t codePoints);
std::int64_t codePointCount(std::string_view utf8);

// The object replacement character (U+FFFC) a text holds in place of each embedded object.
inline constexpr std::string_view embeddedObjectCharacter = "\xEF\xBF\xBC";
bool holdsEmbeddedObject(std::string_view utf8);
// The text without the U+FEFF a browser puts after every character beyond the BMP, so that its
// offsets count UTF-16 units; a U+FEFF anywhere else is the text's own and stays.
std::string withoutAstralPadding(std::string_view utf8);

} // namespace Platform
