/*
 * Every call to XAIProvider::sendRequest throws an Error, so no request leaves through this
 * provider.
 */
#include "DezodiduvOdar/Providers/XAIProvider.h"

#include "DezodiduvOdar/Error.h"

namespace DezodiduvOdar {

AIRequestResult XAIProvider::sendRequest(AIClient&, const AIRequestContext&, const PartialResponseHandler&,
                                std::stop_token) const {
    (void)catalogEndpoint();
    throw Error("Sending through xAI is not available in this build.");
}

} // namespace DezodiduvOdar
