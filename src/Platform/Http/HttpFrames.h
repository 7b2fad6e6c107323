#pragma once

#include "Platform/Http/HttpTransport.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Platform {

// How the agent and its HTTPS helper (vellicor-https) talk over the helper's standard input and
// output. Every frame is a type byte and a four-byte big-endian payload length, then the payload.
// Each side's first frame is a hello holding its version(); neither serves nor asks anything of
// a peer of another version. Then the agent sends one request frame and waits for its answer: a
// head, body frames in order, then an end or an error frame (an error may also come before the
// head). A cancel frame while the answer comes stops the request; the answer then ends as any
// other. Strings inside a payload carry their length in front the same way. Secrets (keys in
// headers or bodies) travel only here.
namespace HttpFrames {

enum class Type : char {
    request = 'R',
    head = 'H',
    body = 'B',
    error = 'E',
    end = 'D',
    cancel = 'C', // from the agent: end the request in flight (its answer still ends as usual)
    hello = 'V',  // each side's first frame: its version()
};

// The frames' protocol and the build that both sides compile in: an agent and a helper of
// different builds (an agent that kept running across an upgrade) do not talk.
std::string_view version();

inline constexpr std::size_t headerSize = 5;
// Larger than any request body or response chunk the agent has reason to move; a length beyond
// it means the stream is not ours.
inline constexpr std::uint32_t maximumPayload = 256u * 1024 * 1024;

// A whole frame, header included.
std::string frame(Type type, std::string_view payload);

std::string encodeRequest(const HttpRequest& request);
std::string encodeHead(const HttpResponseHead& head);
std::string encodeError(const HttpError& error);

// Absent when the payload is not a whole, well-formed value (cut short, trailing bytes, an
// unknown error kind).
std::optional<HttpRequest> decodeRequest(std::string_view payload);
std::optional<HttpResponseHead> decodeHead(std::string_view payload);
std::optional<HttpError> decodeError(std::string_view payload);

// Reads the frame header at the front of `bytes` (at least headerSize of them); absent when the
// type is unknown or the length too large.
struct Header {
    Type type;
    std::uint32_t length;
};
std::optional<Header> decodeHeader(std::string_view bytes);

} // namespace HttpFrames

} // namespace Platform
