// The Messages adapter: its plain-answer body decoder and its named-event stream decoder.
#include "AdapterFuzz.h"
#include "DezodiduvOdar/Adapters/AnthropicMessagesAdapter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const DezodiduvOdar::AnthropicMessagesAdapter adapter("anthropic", Fuzz::fuzzEndpoint());
    Fuzz::sendThrough(adapter, data, size);
    Fuzz::decodeDirectly(&DezodiduvOdar::AnthropicMessagesAdapter::decodeStreamingEvent, data, size);
    return 0;
}
