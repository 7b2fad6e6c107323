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

    // One stream payload, by its "type": usage updates (message_start, message_delta), text
    // deltas, the end (message_stop, or a message_delta with a top-level stop reason) and error
    // events. A "max_tokens" stop reason, at the top level or inside "delta", marks the answer
    // cut off (interrupted), as does that stop reason of a plain answer. Throws only for a
    // payload that is not JSON.
    static AIClient::StreamingEvent decodeStreamingEvent(std::string_view payload);

    // The usage of an answer or event; reasoning counts "reasoning_tokens" at the top level,
    // else under "output_tokens_details". Throws when the object does not decode.
    static AIUsage decodeUsage(const nlohmann::json& usage);

private:
    std::string providerID_;
    URL endpoint_;
};

} // namespace DezodiduvOdar
