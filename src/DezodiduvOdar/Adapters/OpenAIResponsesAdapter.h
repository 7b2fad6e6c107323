#pragma once

#include "DezodiduvOdar/AIClient.h"
#include "DezodiduvOdar/AIRequestAdapter.h"
#include "DezodiduvOdar/URL.h"

#include <string>
#include <string_view>

namespace DezodiduvOdar {

// The OpenAI Responses wire format with the credentials of the user's ChatGPT account. It
// fetches valid credentials before every request (never the context's apiKey) and always
// streams; without a callback the partial answers are dropped and the whole text returned.
class OpenAIResponsesAdapter final : public AIRequestAdapter {
public:
    OpenAIResponsesAdapter(std::string providerID, URL endpoint);

    // Throws OpenAIProPlusAuthError::notConnected when no credential source is set, and the
    // source's own errors, before anything is sent.
    AIRequestResult send(AIClient& client, const AIRequestContext& context,
                         const PartialResponseHandler& onPartialResponse,
                         std::stop_token stopToken) const override;

    // One stream payload. Throws only for a payload that is not JSON.
    static AIClient::StreamingEvent decodeStreamingEvent(std::string_view payload);

private:
    std::string providerID_;
    URL endpoint_;
};

} // namespace DezodiduvOdar
