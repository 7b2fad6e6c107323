/*
 * Checks UTF-8 and trims white space. validUtf8SequenceLength is the one place that judges a
 * sequence, and isValidUtf8, sanitizedUtf8 and decodeUtf8 walk text through it. trimmedWhitespace
 * decodes code points from each end and tests them with isWhitespaceOrNewline. trimmedText
 * sanitizes first so the trimming sees valid text.
 */
#include "DezodiduvOdar/TextUtilities.h"

namespace DezodiduvOdar {

std::size_t validUtf8SequenceLength(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length;
    // The second byte's bounds are narrowed per lead byte. This refuses overlong forms (E0 needs
    // A0 or more, F0 needs 90 or more) and code points past U+10FFFF (F4 caps at 8F). C0, C1 and
    // F5 upward never lead.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F; // no surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    if (byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        // ASCII bytes skip the full check.
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = validUtf8SequenceLength(text.substr(i));
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string sanitizedUtf8(std::string_view text) {
    if (isValidUtf8(text)) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t length = validUtf8SequenceLength(text.substr(i));
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Only one byte is replaced at a time, so a truncated E2 82 becomes two U+FFFD.
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

char32_t decodeUtf8(std::string_view text, std::size_t& index) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(index);
    if (lead < 0x80) {
        ++index;
        return lead;
    }
    std::size_t length = validUtf8SequenceLength(text.substr(index));
    if (length == 0) {
        // An invalid byte yields U+FFFD and advances one, so loops over bad text still end.
        ++index;
        return 0xFFFD;
    }
    // 0x7F >> length keeps the lead's payload bits (5, 4 or 3). For C3 A9 that gives 3, then (3 <<
    // 6) | 0x29 = 0xE9.
    char32_t value = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        value = (value << 6) | (byte(index + i) & 0x3F);
    }
    index += length;
    return value;
}

bool isWhitespaceOrNewline(char32_t c) {
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trimmedWhitespace(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t next = start;
        if (!isWhitespaceOrNewline(decodeUtf8(text, next))) {
            break;
        }
        start = next;
    }
    std::size_t end = text.size();
    while (end > start) {
        // Step back to the first byte of the last code point.
        std::size_t lead = end - 1;
        while (lead > start && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) {
            --lead;
        }
        std::size_t probe = lead;
        // probe != end means the bytes stepped back over do not form one sequence ending at end,
        // so trimming stops there rather than cutting inside bad text.
        if (!isWhitespaceOrNewline(decodeUtf8(text, probe)) || probe != end) {
            break;
        }
        end = lead;
    }
    return text.substr(start, end - start);
}

std::string trimmedText(std::string_view text) {
    if (isValidUtf8(text)) {
        return std::string(trimmedWhitespace(text));
    }
    // valid lives until the trimmed view into it has been copied into the returned string.
    const std::string valid = sanitizedUtf8(text);
    return std::string(trimmedWhitespace(valid));
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace DezodiduvOdar
