/*
 * Converts offsets in UTF-8 text between bytes, code points and UTF-16 units by reading only lead
 * bytes. sequenceLength sizes each sequence, and a four-byte sequence counts as one code point but
 * two UTF-16 units. positionAt walks from the start and keeps all three counts at once, and the
 * byte, UTF-16 and reverse conversions each read one field of its answer. Continuation bytes are
 * never checked, so a stray byte counts as one character.
 */
#include "Platform/Accessibility/TextOffsets.h"

#include <algorithm>

namespace Platform {

namespace {
// Length of the UTF-8 sequence starting with this byte (1 for stray bytes, as decoders do).
std::size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    // Leads are told by their high bits: 0xC3 shifted by 5 is 0x6, a two-byte lead, and 0xF0
    // shifted by 3 is 0x1E, a four-byte lead; a continuation byte such as 0x80 matches none and
    // counts as 1.
    if ((lead >> 5) == 0x6) {
        return 2;
    }
    if ((lead >> 4) == 0xE) {
        return 3;
    }
    if ((lead >> 3) == 0x1E) {
        return 4;
    }
    return 1;
}

struct Position {
    std::size_t byte = 0;
    std::int64_t codePoints = 0;
    std::int64_t utf16 = 0;
};

// Walks the text to the offset counted in the unit.
std::optional<Position> positionAt(std::string_view utf8, std::int64_t offset, TextUnit unit) {
    if (offset < 0) {
        return std::nullopt;
    }
    Position position;
    auto counted = [&] { return unit == TextUnit::utf16 ? position.utf16 : position.codePoints; };
    // The walk stops once the count reaches or passes the offset. Offset 0 answers the start
    // without reading a byte, and the text's length answers its end.
    while (counted() < offset) {
        if (position.byte >= utf8.size()) {
            return std::nullopt;
        }
        const std::size_t length = sequenceLength(static_cast<unsigned char>(utf8[position.byte]));
        // A sequence cut off by the end of the text still counts whole, but the byte offset stays
        // at the end.
        position.byte = std::min(position.byte + length, utf8.size());
        position.codePoints += 1;
        position.utf16 += length == 4 ? 2 : 1;
    }
    // Only a UTF-16 walk can overshoot, by stepping two units over a four-byte sequence. In "a"
    // followed by one such character, offset 2 reaches 3 and answers absent, because it falls
    // inside the pair.
    if (counted() != offset) {
        return std::nullopt;
    }
    return position;
}
} // namespace

std::optional<TextUnit> unitOfCount(std::string_view utf8, std::int64_t characterCount) {
    // Code points are tried first, so text with nothing beyond the BMP answers codePoints.
    if (characterCount == codePointCount(utf8)) {
        return TextUnit::codePoints;
    }
    if (characterCount == lengthIn(utf8, TextUnit::utf16)) {
        return TextUnit::utf16;
    }
    return std::nullopt;
}

std::int64_t lengthIn(std::string_view utf8, TextUnit unit) {
    std::int64_t count = 0;
    for (std::size_t index = 0; index < utf8.size();) {
        const std::size_t length = sequenceLength(static_cast<unsigned char>(utf8[index]));
        count += unit == TextUnit::utf16 && length == 4 ? 2 : 1;
        // A truncated last sequence takes index past the end and ends the loop; it still counts
        // once.
        index += length;
    }
    return count;
}

std::optional<std::size_t> byteOffsetOf(std::string_view utf8, std::int64_t offset, TextUnit unit) {
    auto position = positionAt(utf8, offset, unit);
    if (!position) {
        return std::nullopt;
    }
    return position->byte;
}

std::optional<std::int64_t> utf16OffsetOf(std::string_view utf8, std::int64_t offset, TextUnit unit) {
    auto position = positionAt(utf8, offset, unit);
    if (!position) {
        return std::nullopt;
    }
    return position->utf16;
}

std::optional<std::int64_t> offsetOfUtf16(std::string_view utf8, std::int64_t utf16Offset, TextUnit unit) {
    // The walk always counts UTF-16 units; only the answer is given in the wanted unit.
    auto position = positionAt(utf8, utf16Offset, TextUnit::utf16);
    if (!position) {
        return std::nullopt;
    }
    return unit == TextUnit::utf16 ? position->utf16 : position->codePoints;
}

std::size_t byteOffsetOfCodePoint(std::string_view utf8, std::int64_t codePoints) {
    std::size_t index = 0;
    for (std::int64_t count = 0; count < codePoints && index < utf8.size(); ++count) {
        index += sequenceLength(static_cast<unsigned char>(utf8[index]));
    }
    // The min keeps a truncated final sequence from pointing past the end.
    return std::min(index, utf8.size());
}

std::int64_t codePointCount(std::string_view utf8) {
    return lengthIn(utf8, TextUnit::codePoints);
}

bool holdsEmbeddedObject(std::string_view utf8) {
    return utf8.find(embeddedObjectCharacter) != std::string_view::npos;
}

std::string withoutAstralPadding(std::string_view utf8) {
    static constexpr std::string_view padding = "\xEF\xBB\xBF";
    std::string result;
    result.reserve(utf8.size());
    std::size_t byte = 0;
    while (byte < utf8.size()) {
        const std::size_t length =
            std::min(sequenceLength(static_cast<unsigned char>(utf8[byte])), utf8.size() - byte);
        result.append(utf8.substr(byte, length));
        byte += length;
        // Only one U+FEFF directly after a four-byte sequence is dropped; a second one in a row is
        // appended on the next pass as the text's own.
        if (length == 4 && utf8.substr(byte, padding.size()) == padding) {
            byte += padding.size();
        }
    }
    return result;
}

} // namespace Platform
