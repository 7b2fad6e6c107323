#pragma once

// Helpers shared by the fuzz targets. A target aborts (so libFuzzer and the replay test both
// report it) when a property that must hold for every input is broken; exceptions that a
// parser documents for bad input are expected and swallowed by the targets.
#include "DezodiduvOdar/AIClient.h"
#include "DezodiduvOdar/TextUtilities.h"
#include "Platform/Http/FakeHttpTransport.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

namespace Fuzz {

inline void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz property broken: %s\n", what);
        std::abort();
    }
}

inline std::string_view bytes(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// How an adapter target uses its input: the first byte picks the way, the rest is the body.
struct BodyMode {
    bool streamed = false;     // as a server-sent-event body, else as a plain answer
    std::size_t chunkSize = 1; // the body arrives in chunks of this many bytes
    int statusCode = 200;      // 200 mostly; an error status sends the body as an error answer
    bool lostAtEnd = false;    // the connection breaks after the last chunk

    static BodyMode of(std::uint8_t selector) {
        static constexpr int statuses[] = {200, 200, 400, 429};
        BodyMode mode;
        mode.streamed = (selector & 1) != 0;
        mode.chunkSize = 1 + ((selector >> 1) & 7) * 37;
        mode.statusCode = statuses[(selector >> 4) & 3];
        mode.lostAtEnd = (selector & 0x40) != 0;
        return mode;
    }
};

inline Platform::FakeHttpResponse response(const BodyMode& mode, std::string_view body) {
    Platform::FakeHttpResponse response;
    response.statusCode = mode.statusCode;
    response.bodyChunks = Platform::FakeHttpResponse::split(body, mode.chunkSize);
    if (mode.lostAtEnd) {
        response.failure =
            Platform::HttpError(Platform::HttpError::Kind::connectionLost, 56, "Connection reset");
    }
    return response;
}

// Every answer text the client hands out, partial or whole, is valid UTF-8.
inline void requireValidText(std::string_view text) {
    require(DezodiduvOdar::isValidUtf8(text), "answer text is valid UTF-8");
}

} // namespace Fuzz
