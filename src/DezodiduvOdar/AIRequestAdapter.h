#pragma once

#include "DezodiduvOdar/AIRequestTypes.h"

#include <stop_token>

namespace DezodiduvOdar {

class AIClient;

// A wire adapter: turns one request context into the requests of one HTTP interface, runs them
// through the client and maps the answer. Adapters are built per request from the catalog
// endpoint and hold no state; they log nothing themselves.
class AIRequestAdapter {
public:
    virtual ~AIRequestAdapter() = default;

    // A given onPartialResponse selects a streamed request (and receives the growing text);
    // an empty one a plain request, where the wire format has one. Throws on failure,
    // CancellationError once stopToken fires.
    virtual AIRequestResult send(AIClient& client, const AIRequestContext& context,
                                 const PartialResponseHandler& onPartialResponse,
                                 std::stop_token stopToken) const = 0;
};

} // namespace DezodiduvOdar
