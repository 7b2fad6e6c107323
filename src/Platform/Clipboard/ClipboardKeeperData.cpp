/*
 * Serializes one clipboard item for the keeper process, parses it back, and derives the targets
 * the keeper offers. The encoding is a four-byte magic and a 4-byte format count, then for each
 * format a 4-byte name length, the name, an 8-byte data length and the data, with numbers
 * little-endian. Decoding rejects any truncation or trailing byte. keeperTargets drops meta
 * targets and repeated names, then adds text aliases built from the first plain-text format found.
 */
#include "Platform/Clipboard/ClipboardKeeperData.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace Platform {

namespace {

constexpr std::array<std::uint8_t, 4> magic{'V', 'C', 'K', '1'};

// Writes the low width bytes, least significant first; e.g. 258 at width 4 gives 02 01 00 00.
void appendNumber(ClipboardBytes& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// Reads little-endian numbers and byte runs, failing once the input is cut short.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // Length is checked before reading, so a short input yields nullopt and leaves the offset
    // where it was.
    std::optional<std::uint64_t> number(int width) {
        if (remaining() < static_cast<std::size_t>(width)) {
            return std::nullopt;
        }
        std::uint64_t value = 0;
        for (int i = 0; i < width; ++i) {
            value |= static_cast<std::uint64_t>(bytes_[offset_ + i]) << (8 * i);
        }
        offset_ += width;
        return value;
    }
    // The returned span views the input rather than copying it, so it lives only as long as the
    // input does.
    std::optional<std::span<const std::uint8_t>> run(std::uint64_t length) {
        if (remaining() < length) {
            return std::nullopt;
        }
        auto part = bytes_.subspan(offset_, length);
        offset_ += length;
        return part;
    }
    std::size_t remaining() const { return bytes_.size() - offset_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t offset_ = 0;
};

// Names that are not data formats and that the keeper must not serve, along with the empty name.
bool isMetaTarget(const std::string& name) {
    return name.empty() || name == "TARGETS" || name == "MULTIPLE" || name == "TIMESTAMP" ||
           name == "SAVE_TARGETS" || name == "INCR" || name == "DELETE";
}

// The Latin-1 form of UTF-8 text; absent when a character lies outside it or the text is not
// valid UTF-8.
std::optional<ClipboardBytes> latin1Of(const ClipboardBytes& utf8) {
    ClipboardBytes out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const std::uint8_t lead = utf8[i];
        if (lead < 0x80) {
            out.push_back(lead);
        } else if ((lead == 0xC2 || lead == 0xC3) && i + 1 < utf8.size() && (utf8[i + 1] & 0xC0) == 0x80) {
            out.push_back(static_cast<std::uint8_t>(((lead & 0x03) << 6) | (utf8[i + 1] & 0x3F)));
            ++i;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

} // namespace

ClipboardBytes encodeKeeperSnapshot(const ClipboardSnapshot::Item& formats) {
    ClipboardBytes out(magic.begin(), magic.end());
    appendNumber(out, formats.size(), 4);
    for (const auto& [name, bytes] : formats) {
        appendNumber(out, name.size(), 4);
        out.insert(out.end(), name.begin(), name.end());
        appendNumber(out, bytes.size(), 8);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

std::optional<ClipboardSnapshot::Item> decodeKeeperSnapshot(std::span<const std::uint8_t> bytes) {
    Reader reader(bytes);
    const auto head = reader.run(magic.size());
    if (!head || !std::equal(head->begin(), head->end(), magic.begin())) {
        return std::nullopt;
    }
    const auto count = reader.number(4);
    if (!count) {
        return std::nullopt;
    }
    ClipboardSnapshot::Item formats;
    // count comes from the input, so nothing is reserved for it; a huge count fails once the bytes
    // run out.
    for (std::uint64_t i = 0; i < *count; ++i) {
        const auto nameLength = reader.number(4);
        // Each step runs only if the one before succeeded, so any missing piece leaves data empty
        // and fails the whole decode.
        const auto name = nameLength ? reader.run(*nameLength) : std::nullopt;
        const auto dataLength = name ? reader.number(8) : std::nullopt;
        const auto data = dataLength ? reader.run(*dataLength) : std::nullopt;
        if (!data) {
            return std::nullopt;
        }
        formats.emplace_back(std::string(name->begin(), name->end()),
                             ClipboardBytes(data->begin(), data->end()));
    }
    // Bytes after the last format mean the input is not exactly one encoded item.
    if (reader.remaining() != 0) {
        return std::nullopt;
    }
    return formats;
}

// Keeps formats in their order and, for a repeated name, only the first occurrence.
std::vector<KeeperTarget> keeperTargets(const ClipboardSnapshot::Item& formats) {
    std::vector<KeeperTarget> targets;
    auto has = [&](const std::string& name) {
        return std::any_of(targets.begin(), targets.end(),
                           [&](const KeeperTarget& t) { return t.name == name; });
    };
    for (const auto& [name, bytes] : formats) {
        if (!isMetaTarget(name) && !has(name)) {
            targets.push_back({name, name, bytes});
        }
    }
    // The plain text, preferring the form that names its encoding.
    const ClipboardBytes* text = nullptr;
    // The first name present wins; e.g. with both text/plain and UTF8_STRING offered, the
    // UTF8_STRING bytes are used.
    for (const char* name : {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain"}) {
        auto found =
            std::find_if(formats.begin(), formats.end(), [&](const auto& f) { return f.first == name; });
        if (found != formats.end()) {
            text = &found->second;
            break;
        }
    }
    // An alias the owner already offers keeps the owner's bytes; TEXT carries UTF8_STRING as its
    // second name.
    if (text != nullptr) {
        if (!has("UTF8_STRING")) {
            targets.push_back({"UTF8_STRING", "UTF8_STRING", *text});
        }
        if (!has("TEXT")) {
            targets.push_back({"TEXT", "UTF8_STRING", *text});
        }
        if (!has("STRING")) {
            // STRING is offered only when every character fits Latin-1; other text gets no STRING
            // target.
            if (auto latin1 = latin1Of(*text)) {
                targets.push_back({"STRING", "STRING", std::move(*latin1)});
            }
        }
    }
    return targets;
}

} // namespace Platform
