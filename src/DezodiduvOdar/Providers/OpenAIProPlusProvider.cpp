/*
 * Sends each request through a fresh OpenAI Responses adapter, built from the provider id and the
 * catalog endpoint parsed as a URL.
 */
#include "DezodiduvOdar/Providers/OpenAIProPlusProvider.h"

#include "DezodiduvOdar/Adapters/OpenAIResponsesAdapter.h"

namespace DezodiduvOdar {

AIRequestResult OpenAIProPlusProvider::sendRequest(AIClient& client, const AIRequestContext& context,
                                                   const PartialResponseHandler& onPartialResponse,
                                                   std::stop_token stopToken) const {
    // Parsing throws AIClientError::invalidResponse when the catalog text is not a URL, so nothing
    // is sent in that case.
    return OpenAIResponsesAdapter(id(), catalogEndpointURL())
        .send(client, context, onPartialResponse, std::move(stopToken));
}

} // namespace DezodiduvOdar
