#include "DezodiduvOdar/Providers/GoogleProvider.h"

#include "DezodiduvOdar/Adapters/GeminiAdapter.h"

namespace DezodiduvOdar {

AIRequestResult GoogleProvider::sendRequest(AIClient& client, const AIRequestContext& context,
                                            const PartialResponseHandler& onPartialResponse,
                                            std::stop_token stopToken) const {
    // The endpoint is a template the adapter completes; it is not a URL by itself.
    return GeminiAdapter(id(), catalogEndpoint())
        .send(client, context, onPartialResponse, std::move(stopToken));
}

} // namespace DezodiduvOdar
