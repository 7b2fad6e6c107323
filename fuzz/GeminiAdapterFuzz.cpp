// The generateContent adapter: its plain-answer body decoder and its stream chunk decoder.
#include "AdapterFuzz.h"
#include "DezodiduvOdar/Adapters/GeminiAdapter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const DezodiduvOdar::GeminiAdapter adapter(
        "google", "https://api.fuzz.invalid/v1beta/models/{model}:generateContent");
    Fuzz::sendThrough(adapter, data, size);
    Fuzz::decodeDirectly(&DezodiduvOdar::GeminiAdapter::decodeStreamingChunk, data, size);
    return 0;
}
