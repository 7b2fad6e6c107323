/*
 * Converts bytes to and from Base64 text. Encoding packs every three bytes into a 24-bit group and
 * writes four 6-bit digits, padding a one- or two-byte tail with '='. Decoding reverses this and
 * rejects any other form. The URL variant reuses the standard encoder and rewrites its output.
 */
#include "DezodiduvOdar/Base64.h"

namespace DezodiduvOdar {

std::string base64Encoded(std::span<const std::uint8_t> bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Every started three-byte group yields four characters, e.g. 4 bytes reserve (4+2)/3*4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t index = 0;
    for (; index + 3 <= bytes.size(); index += 3) {
        std::uint32_t group = (std::uint32_t{bytes[index]} << 16) | (std::uint32_t{bytes[index + 1]} << 8) |
                              std::uint32_t{bytes[index + 2]};
        out.push_back(alphabet[(group >> 18) & 0x3F]);
        out.push_back(alphabet[(group >> 12) & 0x3F]);
        out.push_back(alphabet[(group >> 6) & 0x3F]);
        out.push_back(alphabet[group & 0x3F]);
    }
    // rest is 0, 1 or 2 once the loop ends.
    std::size_t rest = bytes.size() - index;
    if (rest > 0) {
        // The tail sits in the high bits as if zeros followed, so the single byte 0x4D gives
        // digits 19 and 16 and the output "TQ==".
        std::uint32_t group = std::uint32_t{bytes[index]} << 16;
        if (rest == 2) {
            group |= std::uint32_t{bytes[index + 1]} << 8;
        }
        out.push_back(alphabet[(group >> 18) & 0x3F]);
        out.push_back(alphabet[(group >> 12) & 0x3F]);
        // Two tail bytes fill 16 bits, enough for three digits; one byte fills only two digits, so
        // the third becomes padding.
        out.push_back(rest == 2 ? alphabet[(group >> 6) & 0x3F] : '=');
        out.push_back('=');
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64Decoded(std::string_view text) {
    // The encoder always pads, so valid text has a length that is a multiple of four; empty text
    // passes and decodes to no bytes.
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') {
            return c - 'A';
        }
        if (c >= 'a' && c <= 'z') {
            return c - 'a' + 26;
        }
        if (c >= '0' && c <= '9') {
            return c - '0' + 52;
        }
        if (c == '+') {
            return 62;
        }
        if (c == '/') {
            return 63;
        }
        return -1;
    };
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        // Padding is counted only at the end; an '=' anywhere else, or a third trailing one,
        // reaches value() below and is rejected.
        padding = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
    }
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t index = 0; index < text.size(); index += 4) {
        bool last = index + 4 == text.size();
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            char c = text[index + k];
            int digit = 0;
            // Padding characters add zero bits, so the last group shifts like a full one.
            if (last && c == '=' && k >= 4 - padding) {
                digit = 0;
            } else {
                digit = value(c);
                if (digit < 0) {
                    return std::nullopt;
                }
            }
            group = (group << 6) | static_cast<std::uint32_t>(digit);
        }
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        // Padding 2 means the group held one byte and padding 1 means two, so "TQ==" yields only
        // 0x4D.
        if (!last || padding < 2) {
            out.push_back(static_cast<std::uint8_t>(group >> 8));
        }
        if (!last || padding < 1) {
            out.push_back(static_cast<std::uint8_t>(group));
        }
    }
    return out;
}

std::string base64URLEncoded(std::span<const std::uint8_t> bytes) {
    std::string text = base64Encoded(bytes);
    std::string out;
    out.reserve(text.size());
    // '+' and '/' become '-' and '_', and padding is dropped, so "TQ==" becomes "TQ".
    for (char c : text) {
        if (c == '+') {
            out.push_back('-');
        } else if (c == '/') {
            out.push_back('_');
        } else if (c != '=') {
            out.push_back(c);
        }
    }
    return out;
}

} // namespace DezodiduvOdar
