/*
 * Sends each Anthropic request through a fresh Messages adapter and hands it the stop token.
 */
#include "DezodiduvOdar/Providers/AnthropicProvider.h"

#include "DezodiduvOdar/Adapters/AnthropicMessagesAdapter.h"

namespace DezodiduvOdar {

AIRequestResult AnthropicProvider::sendRequest(AIClient& client, const AIRequestContext& context,
                                               const PartialResponseHandler& onPartialResponse,
                                               std::stop_token stopToken) const {
    // The endpoint is read and parsed at every call, so a bad catalog text throws before anything
    // is sent.
    return AnthropicMessagesAdapter(id(), catalogEndpointURL())
        .send(client, context, onPartialResponse, std::move(stopToken));
}

} // namespace DezodiduvOdar
