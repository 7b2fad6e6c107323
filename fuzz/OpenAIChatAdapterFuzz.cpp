// The Chat Completions adapter: its plain-answer body decoder and its stream chunk decoder.
#include "AdapterFuzz.h"
#include "DezodiduvOdar/Adapters/OpenAIChatAdapter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const DezodiduvOdar::OpenAIChatAdapter adapter("openai", Fuzz::fuzzEndpoint());
    Fuzz::sendThrough(adapter, data, size);
    Fuzz::decodeDirectly(&DezodiduvOdar::OpenAIChatAdapter::decodeStreamingChunk, data, size);
    return 0;
}
