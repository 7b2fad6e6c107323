/*
 * Serves scripted responses in first-in, first-out order and records every request, all under one
 * mutex. perform() takes the next response and the chunk hook under that lock, then delivers the
 * head and each chunk without holding it, so a hook may call back into the transport.
 */
#include "Platform/Http/FakeHttpTransport.h"

#include <algorithm>

namespace Platform {

std::vector<std::string> FakeHttpResponse::split(std::string_view body, std::size_t chunkSize) {
    std::vector<std::string> chunks;
    // A chunk size of 0 is treated as 1; "hello" with size 2 gives "he", "ll", "o", and an empty
    // body gives no chunks.
    chunkSize = std::max<std::size_t>(chunkSize, 1);
    for (std::size_t offset = 0; offset < body.size(); offset += chunkSize) {
        chunks.emplace_back(body.substr(offset, chunkSize));
    }
    return chunks;
}

void FakeHttpTransport::enqueue(FakeHttpResponse response) {
    std::lock_guard lock(mutex_);
    responses_.push_back(std::move(response));
}

void FakeHttpTransport::setBeforeChunk(std::function<void(std::size_t)> beforeChunk) {
    std::lock_guard lock(mutex_);
    beforeChunk_ = std::move(beforeChunk);
}

std::vector<HttpRequest> FakeHttpTransport::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeHttpTransport::perform(const HttpRequest& request, HttpResponseHandler& handler,
                                std::stop_token stopToken) {
    auto cancelled = [] { return HttpError(HttpError::Kind::cancelled, 0, "The request was cancelled."); };
    if (stopToken.stop_requested()) {
        throw cancelled();
    }
    FakeHttpResponse response;
    std::function<void(std::size_t)> beforeChunk;
    {
        std::lock_guard lock(mutex_);
        // The request is recorded even when no response is left to answer it.
        requests_.push_back(request);
        if (responses_.empty()) {
            throw HttpError(HttpError::Kind::cannotConnect, 0, "No scripted response is left.");
        }
        response = std::move(responses_.front());
        responses_.pop_front();
        // Copied so the hook runs outside the lock.
        beforeChunk = beforeChunk_;
    }
    if (response.failure && response.failBeforeHead) {
        throw *response.failure;
    }
    // Headers are copied, and the head is delivered even when a failure follows the last chunk.
    handler.onHead(HttpResponseHead{response.statusCode, response.headers});
    for (std::size_t index = 0; index < response.bodyChunks.size(); ++index) {
        if (beforeChunk) {
            beforeChunk(index);
        }
        if (stopToken.stop_requested()) {
            throw cancelled();
        }
        handler.onBody(response.bodyChunks[index]);
    }
    if (response.failure) {
        throw *response.failure;
    }
}

} // namespace Platform
