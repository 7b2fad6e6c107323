/*
 * Sends an OpenAI request by building an OpenAIChatAdapter from the provider id and its catalog
 * endpoint URL, then handing it the context, partial-response handler and stop token.
 */
#include "DezodiduvOdar/Providers/OpenAIProvider.h"

#include "DezodiduvOdar/Adapters/OpenAIChatAdapter.h"

namespace DezodiduvOdar {

AIRequestResult OpenAIProvider::sendRequest(AIClient& client, const AIRequestContext& context,
                                            const PartialResponseHandler& onPartialResponse,
                                            std::stop_token stopToken) const {
    return OpenAIChatAdapter(id(), catalogEndpointURL())
        .send(client, context, onPartialResponse, std::move(stopToken));
}

} // namespace DezodiduvOdar
