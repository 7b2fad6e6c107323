// The Responses adapter (always streamed): its event decoder, reached through the client and
// called directly.
#include "AdapterFuzz.h"
#include "DezodiduvOdar/Adapters/OpenAIResponsesAdapter.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusCredentials.h"

#include <memory>

namespace {

// Returns the same token and account on every call and never reads the stop token.
class FixedCredentials final : public DezodiduvOdar::OpenAIProPlusCredentialProvider {
public:
    DezodiduvOdar::OpenAIProPlusCredentials validCredentials(std::stop_token) override {
        return {"access-token", "account"};
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The lambda runs only on the first input, so the credential provider is set before the
    // adapter is built and before any send runs.
    static const DezodiduvOdar::OpenAIResponsesAdapter adapter = [] {
        DezodiduvOdar::OpenAIProPlusProviderRuntime::setCredentialProvider(
            std::make_shared<FixedCredentials>());
        return DezodiduvOdar::OpenAIResponsesAdapter("openai_pro_plus", Fuzz::fuzzEndpoint());
    }();
    Fuzz::sendThrough(adapter, data, size);
    // The same bytes then go straight to the event decoder, with no first byte taken for the mode.
    Fuzz::decodeDirectly(&DezodiduvOdar::OpenAIResponsesAdapter::decodeStreamingEvent, data, size);
    return 0;
}
