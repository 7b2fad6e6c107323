#pragma once

#include "DezodiduvOdar/AIClient.h"

#include <optional>
#include <string>
#include <string_view>

namespace DezodiduvOdar {

// The Gemini generateContent wire format. The API key travels in the URL, so the URL is a secret
// and is never logged or shown. GoogleProvider calls it directly.
class GeminiAdapter final {
public:
    GeminiAdapter(std::string providerID, std::string endpointTemplate);

    // Throws AIClientError::invalidResponse, before anything is sent, when the template gives
    // no URL.
    AIRequestResult send(AIClient& client, const AIRequestContext& context,
                         const PartialResponseHandler& onPartialResponse, std::stop_token stopToken) const;

    // The request URL from the endpoint template, or nothing when it forms none. The template's
    // own "key" and "alt" items are dropped so they cannot stand in for ours.
    static std::optional<std::string> makeURL(std::string_view endpointTemplate, std::string_view model,
                                              std::string_view apiKey, bool streaming);

    // One stream payload, shaped like a plain answer. Throws for one that does not decode, which
    // the client skips; a chunk that ends the answer early counts even without parts.
    static AIClient::StreamingEvent decodeStreamingChunk(std::string_view payload);

private:
    std::string providerID_;
    std::string endpointTemplate_;
};

} // namespace DezodiduvOdar
