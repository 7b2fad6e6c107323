#pragma once

#include "DezodiduvOdar/AIClient.h"

#include <string_view>

namespace TestSupport {

// Stream decoders for the client's own tests, independent of the wire adapters.

// A compact scripted format, one JSON object per payload (anything else throws):
//   {"text":"A","usage":{"in":1,"out":2,"reasoning":3,"used":true}}  update (text and usage optional)
//   {"text":"A","end":true}                                            update carrying the answer's end
//   {"close":true}                                                     closing event, not an end itself
//   {"done":"stop"} or {"done":null}                                  completed (usage optional)
//   {"incomplete":"max_output_tokens"}                                 incomplete end (usage optional)
//   {"error":"message"}                                                failure
//   any other object                                                   ignore
DezodiduvOdar::AIClient::StreamingEvent decodeScriptedEvent(std::string_view payload);

// Just enough of three real wire formats to replay the recorded provider streams: the text
// deltas, usage counts, errors and the end of the stream.
DezodiduvOdar::AIClient::StreamingEvent decodeChatCompletionsChunk(std::string_view payload);
DezodiduvOdar::AIClient::StreamingEvent decodeAnthropicEvent(std::string_view payload);
DezodiduvOdar::AIClient::StreamingEvent decodeResponsesEvent(std::string_view payload);

} // namespace TestSupport
