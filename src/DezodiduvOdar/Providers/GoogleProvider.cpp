#include "DezodiduvOdar/Providers/GoogleProvider.h"

#include "DezodiduvOdar/Error.h"

namespace DezodiduvOdar {

AIRequestResult GoogleProvider::sendRequest(AIClient&, const AIRequestContext&, const PartialResponseHandler&,
                                std::stop_token) const {
    (void)catalogEndpoint();
    throw Error("Sending through Google is not available in this build.");
}

} // namespace DezodiduvOdar
