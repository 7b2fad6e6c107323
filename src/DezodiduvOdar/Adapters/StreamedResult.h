#pragma once

#include "DezodiduvOdar/AIClient.h"

namespace DezodiduvOdar {

// The result of a streamed request as every adapter returns it: the client's text (already
// trimmed and checked), usage, timing, stop reason and interruption; no response summary.
inline AIRequestResult streamedResult(AIClient::StreamingTextResult&& stream) {
    AIRequestResult result;
    result.outputText = std::move(stream.outputText);
    result.usage = stream.usage;
    result.timing = stream.timing;
    result.stopReason = std::move(stream.stopReason);
    result.interrupted = stream.interrupted;
    return result;
}

} // namespace DezodiduvOdar
