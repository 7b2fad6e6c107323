#include "DezodiduvOdar/Providers/OpenAIProPlusProvider.h"

#include "DezodiduvOdar/Error.h"

namespace DezodiduvOdar {

AIRequestResult OpenAIProPlusProvider::sendRequest(AIClient&, const AIRequestContext&, const PartialResponseHandler&,
                                std::stop_token) const {
    (void)catalogEndpoint();
    throw Error("Sending through OpenAI Pro/Plus is not available in this build.");
}

} // namespace DezodiduvOdar
