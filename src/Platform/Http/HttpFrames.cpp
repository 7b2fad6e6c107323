/*
 * Encodes and decodes the frames that agent and helper exchange over their socket: each frame is
 * one type byte, then the payload length as a four-byte big-endian number, then the payload.
 * Payloads are built from 32-bit big-endian numbers and length-prefixed strings, and a header list
 * is a count followed by name and value strings. Each decoder reads through Reader and yields
 * nothing unless every read fit and no byte is left over. decodeHeader checks the type and the
 * length cap before the receiver waits for the payload.
 */
#include "Platform/Http/HttpFrames.h"

#include <algorithm>
#include <limits>

namespace Platform::HttpFrames {

namespace {

// Most significant byte first: 258 is written as 00 00 01 02.
void appendNumber(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xff));
    }
}

// The length prefix is the size cast to 32 bits, so the Reader on the other side knows how many
// bytes to take.
void appendString(std::string& out, std::string_view text) {
    appendNumber(out, static_cast<std::uint32_t>(text.size()));
    out.append(text);
}

void appendHeaders(std::string& out, const HttpHeaders& headers) {
    appendNumber(out, static_cast<std::uint32_t>(headers.size()));
    for (const auto& [name, value] : headers) {
        appendString(out, name);
        appendString(out, value);
    }
}

// Reads values off the front of a payload; any read past its end spoils the whole reading.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    // A failed read leaves the bytes in place, and failed_ is never cleared, so one short read
    // spoils the result even if later reads fit.
    std::uint32_t number() {
        if (bytes_.size() < 4) {
            failed_ = true;
            return 0;
        }
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value = (value << 8) | static_cast<unsigned char>(bytes_[static_cast<std::size_t>(i)]);
        }
        bytes_.remove_prefix(4);
        return value;
    }

    std::string string() {
        const std::uint32_t length = number();
        if (failed_ || bytes_.size() < length) {
            failed_ = true;
            return {};
        }
        std::string text(bytes_.substr(0, length));
        bytes_.remove_prefix(length);
        return text;
    }

    // Each field needs at least eight bytes, so a large count with few bytes ends the loop once a
    // read fails, not after count rounds.
    std::optional<HttpHeaders> headers() {
        const std::uint32_t count = number();
        HttpHeaders fields;
        for (std::uint32_t i = 0; i < count && !failed_; ++i) {
            std::string name = string();
            std::string value = string();
            fields.emplace_back(std::move(name), std::move(value));
        }
        if (failed_) {
            return std::nullopt;
        }
        return fields;
    }

    bool finishedWhole() const { return !failed_ && bytes_.empty(); }

private:
    std::string_view bytes_;
    bool failed_ = false;
};

// decodeError takes this as the highest Kind and rejects any number above it.
constexpr HttpError::Kind lastKind = HttpError::Kind::other;

} // namespace

// readHello compares this text whole, so any change to either part makes agent and helper refuse
// each other.
std::string_view version() {
    // The protocol number changes with the frames; the build id with every release.
    return "vellicor-https 2 " VELLICOR_BUILD_ID;
}

std::string frame(Type type, std::string_view payload) {
    std::string out;
    out.reserve(headerSize + payload.size());
    out.push_back(static_cast<char>(type));
    appendNumber(out, static_cast<std::uint32_t>(payload.size()));
    out.append(payload);
    return out;
}

std::string encodeRequest(const HttpRequest& request) {
    std::string out;
    appendString(out, request.url);
    appendString(out, request.method);
    // A negative timeout is sent as 0, and one beyond the 32-bit range is sent as that range's
    // maximum.
    const auto milliseconds =
        std::clamp<long long>(request.idleTimeout.count(), 0, std::numeric_limits<std::uint32_t>::max());
    appendNumber(out, static_cast<std::uint32_t>(milliseconds));
    appendHeaders(out, request.headers);
    appendString(out, request.body);
    return out;
}

std::string encodeHead(const HttpResponseHead& head) {
    std::string out;
    appendNumber(out, static_cast<std::uint32_t>(head.statusCode));
    appendHeaders(out, head.headers);
    return out;
}

std::string encodeError(const HttpError& error) {
    std::string out;
    appendNumber(out, static_cast<std::uint32_t>(error.kind()));
    appendNumber(out, static_cast<std::uint32_t>(error.code()));
    appendString(out, error.what());
    return out;
}

std::optional<HttpRequest> decodeRequest(std::string_view payload) {
    Reader reader(payload);
    HttpRequest request;
    request.url = reader.string();
    request.method = reader.string();
    request.idleTimeout = std::chrono::milliseconds(reader.number());
    auto headers = reader.headers();
    request.body = reader.string();
    if (!headers || !reader.finishedWhole()) {
        return std::nullopt;
    }
    request.headers = std::move(*headers);
    return request;
}

std::optional<HttpResponseHead> decodeHead(std::string_view payload) {
    Reader reader(payload);
    HttpResponseHead head;
    // A number above what an int holds turns negative on the cast and is rejected by the range
    // check below, as is any code above 999.
    head.statusCode = static_cast<int>(reader.number());
    auto headers = reader.headers();
    if (!headers || !reader.finishedWhole() || head.statusCode < 0 || head.statusCode > 999) {
        return std::nullopt;
    }
    head.headers = std::move(*headers);
    return head;
}

std::optional<HttpError> decodeError(std::string_view payload) {
    Reader reader(payload);
    const std::uint32_t kind = reader.number();
    const auto code = static_cast<int>(reader.number());
    std::string message = reader.string();
    if (!reader.finishedWhole() || kind > static_cast<std::uint32_t>(lastKind)) {
        return std::nullopt;
    }
    return HttpError(static_cast<HttpError::Kind>(kind), code, message);
}

// Expects at least a whole header, as nextFrame ensures before calling: byte 0 is the type, bytes
// 1 to 4 the length.
std::optional<Header> decodeHeader(std::string_view bytes) {
    Reader reader(bytes.substr(1, 4));
    const std::uint32_t length = reader.number();
    const auto type = static_cast<Type>(bytes[0]);
    switch (type) {
    case Type::request:
    case Type::head:
    case Type::body:
    case Type::error:
    case Type::end:
    case Type::cancel:
    case Type::hello:
        break;
    default:
        return std::nullopt;
    }
    // Rejecting an oversized length here stops the receiver buffering toward a payload it would
    // never accept.
    if (length > maximumPayload) {
        return std::nullopt;
    }
    return Header{type, length};
}

} // namespace Platform::HttpFrames
