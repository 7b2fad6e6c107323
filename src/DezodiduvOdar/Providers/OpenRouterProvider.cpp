#include "DezodiduvOdar/Providers/OpenRouterProvider.h"

#include "DezodiduvOdar/Error.h"

namespace DezodiduvOdar {

AIRequestResult OpenRouterProvider::sendRequest(AIClient&, const AIRequestContext&, const PartialResponseHandler&,
                                std::stop_token) const {
    (void)catalogEndpoint();
    throw Error("Sending through OpenRouter is not available in this build.");
}

} // namespace DezodiduvOdar
