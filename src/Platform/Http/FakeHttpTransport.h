#pragma once

#include "Platform/Http/HttpTransport.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

// One scripted exchange of the in-memory transport.
struct FakeHttpResponse {
    int statusCode = 200;
    HttpHeaders headers;
    std::vector<std::string> bodyChunks; // delivered to onBody one by one, in order
    // A transport failure to end with instead of a clean end: thrown before the head when
    // failBeforeHead is set, otherwise after the last chunk.
    std::optional<HttpError> failure;
    bool failBeforeHead = false;

    // Cuts body into chunks of at most chunkSize bytes (1 delivers it byte by byte).
    static std::vector<std::string> split(std::string_view body, std::size_t chunkSize);
};

// Replays scripted responses in order and records every request; for tests and benchmarks that
// need any chunking of a body without a network. A stop request is honoured before the head and
// before every chunk (HttpError::Kind::cancelled). Without a scripted response left, perform()
// fails with HttpError::Kind::cannotConnect.
class FakeHttpTransport final : public HttpTransport {
public:
    void enqueue(FakeHttpResponse response);
    // Called before each chunk is delivered, with its index, on the performing thread: lets a
    // test act at an exact point of a stream (for example, ask the request to stop).
    void setBeforeChunk(std::function<void(std::size_t index)> beforeChunk);

    std::vector<HttpRequest> requests() const;

    void perform(const HttpRequest& request, HttpResponseHandler& handler,
                 std::stop_token stopToken) override;

private:
    mutable std::mutex mutex_;
    std::deque<FakeHttpResponse> responses_;
    std::vector<HttpRequest> requests_;
    std::function<void(std::size_t)> beforeChunk_;
};

} // namespace Platform
