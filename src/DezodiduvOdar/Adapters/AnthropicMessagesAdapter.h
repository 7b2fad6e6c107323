#pragma once

#include "DezodiduvOdar/AIClient.h"
#include "DezodiduvOdar/AIRequestAdapter.h"
#include "DezodiduvOdar/URL.h"

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace DezodiduvOdar {

// The Anthropic Messages wire format: the key in "x-api-key", a plain request without a
// callback, a named-event stream with one.
class AnthropicMessagesAdapter final : public AIRequestAdapter {
public:
    static constexpr int maxTokens = 16384;

    AnthropicMessagesAdapter(std::string providerID, URL endpoint);

    AIRequestResult send(AIClient& client, const AIRequestContext& context,
                         const PartialResponseHandler& onPartialResponse,
                         std::stop_token stopToken) const override;

    // One stream payload, by its "type". Throws only for a payload that is not JSON: an event of
    // a known type in an unknown shape is ignored, as the stream may still finish.
    static AIClient::StreamingEvent decodeStreamingEvent(std::string_view payload);

    // The usage of an answer or event. Throws when the object does not decode.
    static AIUsage decodeUsage(const nlohmann::json& usage);

private:
    std::string providerID_;
    URL endpoint_;
};

} // namespace DezodiduvOdar
