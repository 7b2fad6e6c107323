#include "DezodiduvOdar/Providers/OpenAIProvider.h"

#include "DezodiduvOdar/Error.h"

namespace DezodiduvOdar {

AIRequestResult OpenAIProvider::sendRequest(AIClient&, const AIRequestContext&, const PartialResponseHandler&,
                                std::stop_token) const {
    (void)catalogEndpoint();
    throw Error("Sending through OpenAI is not available in this build.");
}

} // namespace DezodiduvOdar
