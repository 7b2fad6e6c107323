/*
 * Sends OpenRouter requests through the same OpenAI-style chat adapter as the OpenAI provider. It
 * uses the provider id and catalog endpoint URL, and adds two fixed headers to every request.
 */
#include "DezodiduvOdar/Providers/OpenRouterProvider.h"

#include "DezodiduvOdar/Adapters/OpenAIChatAdapter.h"

namespace DezodiduvOdar {

AIRequestResult OpenRouterProvider::sendRequest(AIClient& client, const AIRequestContext& context,
                                                const PartialResponseHandler& onPartialResponse,
                                                std::stop_token stopToken) const {
    // OpenRouter attributes requests to the application by these two fields.
    return OpenAIChatAdapter(id(), catalogEndpointURL(),
                             {{"HTTP-Referer", "com.vellicor"}, {"X-Title", "Vellicor"}})
        .send(client, context, onPartialResponse, std::move(stopToken));
}

} // namespace DezodiduvOdar
