#pragma once

#include "DezodiduvOdar/AIClient.h"

#include <optional>
#include <string>
#include <string_view>

namespace DezodiduvOdar {

// The Gemini generateContent wire format. The endpoint is a template: the model goes into the
// path, streaming switches the method to ":streamGenerateContent" with "alt=sse", and the API key
// travels as the last query item "key" (so the URL is a secret and is never logged or shown).
// It has the shape of a request adapter; GoogleProvider calls it directly.
class GeminiAdapter final {
public:
    GeminiAdapter(std::string providerID, std::string endpointTemplate);

    // Throws AIClientError::invalidResponse, before anything is sent, when the template gives
    // no URL.
    AIRequestResult send(AIClient& client, const AIRequestContext& context,
                         const PartialResponseHandler& onPartialResponse, std::stop_token stopToken) const;

    // "{model}" replaced by the model id, ":generateContent" by ":streamGenerateContent" when
    // streaming, the template's own "key" and "alt" items dropped, then "alt=sse" (streaming)
    // and "key" appended, last. Nothing when the text does not form a URL.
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
