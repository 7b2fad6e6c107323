#include "Platform/Accessibility/TextOffsets.h"

namespace Platform {

namespace {
// Length of the UTF-8 sequence starting with this byte (1 for stray bytes, as decoders do).
std::size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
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
} // namespace

std::int64_t utf16OffsetOfCodePoint(std::string_view utf8, std::int64_t codePoints) {
    std::int64_t units = 0;
    std::size_t index = 0;
    for (std::int64_t count = 0; count < codePoints && index < utf8.size(); ++count) {
        std::size_t length = sequenceLength(static_cast<unsigned char>(utf8[index]));
        units += length == 4 ? 2 : 1;
        index += length;
    }
    return units;
}

std::optional<std::int64_t> codePointOffsetOfUtf16(std::string_view utf8, std::int64_t utf16Offset) {
    if (utf16Offset < 0) {
        return std::nullopt;
    }
    std::int64_t units = 0;
    std::int64_t codePoints = 0;
    std::size_t index = 0;
    while (units < utf16Offset) {
        if (index >= utf8.size()) {
            return std::nullopt;
        }
        std::size_t length = sequenceLength(static_cast<unsigned char>(utf8[index]));
        units += length == 4 ? 2 : 1;
        index += length;
        ++codePoints;
    }
    if (units != utf16Offset) {
        return std::nullopt;
    }
    return codePoints;
}

std::size_t byteOffsetOfCodePoint(std::string_view utf8, std::int64_t codePoints) {
    std::size_t index = 0;
    for (std::int64_t count = 0; count < codePoints && index < utf8.size(); ++count) {
        index += sequenceLength(static_cast<unsigned char>(utf8[index]));
    }
    return std::min(index, utf8.size());
}

std::int64_t codePointCount(std::string_view utf8) {
    std::int64_t count = 0;
    for (std::size_t index = 0; index < utf8.size(); ++count) {
        index += sequenceLength(static_cast<unsigned char>(utf8[index]));
    }
    return count;
}

} // namespace Platform
