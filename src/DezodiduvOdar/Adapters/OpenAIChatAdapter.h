#pragma once

#include "DezodiduvOdar/AIClient.h"
#include "DezodiduvOdar/AIRequestAdapter.h"
#include "DezodiduvOdar/URL.h"

#include <string>
#include <string_view>

namespace DezodiduvOdar {

// The OpenAI Chat Completions wire format (OpenAI, xAI, OpenRouter): a bearer key, a plain
// request without a callback, a stream with usage reported at its end with one.
class OpenAIChatAdapter final : public AIRequestAdapter {
public:
    // extraHeaders are set after the adapter's own fields; one with the name of an earlier field
    // replaces it.
    OpenAIChatAdapter(std::string providerID, URL endpoint, Platform::HttpHeaders extraHeaders = {});

    AIRequestResult send(AIClient& client, const AIRequestContext& context,
                         const PartialResponseHandler& onPartialResponse,
                         std::stop_token stopToken) const override;

    // One stream payload. Throws for one that does not decode, which the client skips; an
    // "error" object is a failure, so the text so far never passes for a whole answer.
    static AIClient::StreamingEvent decodeStreamingChunk(std::string_view payload);

private:
    Platform::HttpRequest makeRequest(const AIRequestContext& context, bool streaming) const;

    std::string providerID_;
    URL endpoint_;
    Platform::HttpHeaders extraHeaders_;
};

} // namespace DezodiduvOdar
