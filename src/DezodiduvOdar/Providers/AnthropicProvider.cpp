#include "DezodiduvOdar/Providers/AnthropicProvider.h"

#include "DezodiduvOdar/Error.h"

namespace DezodiduvOdar {

AIRequestResult AnthropicProvider::sendRequest(AIClient&, const AIRequestContext&, const PartialResponseHandler&,
                                std::stop_token) const {
    (void)catalogEndpoint();
    throw Error("Sending through Anthropic is not available in this build.");
}

} // namespace DezodiduvOdar
