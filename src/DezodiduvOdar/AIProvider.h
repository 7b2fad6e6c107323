#pragma once

#include "DezodiduvOdar/AIRequestTypes.h"

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace DezodiduvOdar {

class AIClient;

// The descriptor of one AI provider. Model list, default model and endpoint come from the
// shared model catalog each time they are read.
class AIProvider {
public:
    virtual ~AIProvider() = default;

    virtual std::string id() const = 0;
    virtual std::string displayName() const = 0;
    virtual std::vector<std::string> modelOptions() const = 0;
    virtual std::string defaultModel() const;
    virtual ProviderAuthenticationMode authenticationMode() const {
        return ProviderAuthenticationMode::apiKey;
    }
    virtual std::string apiKeyAccount() const = 0;
    virtual std::string modelKey() const = 0;
    virtual std::vector<std::string> legacyApiKeyAccounts() const { return {}; }

    // Runs one request on the calling thread; throws on failure (CancellationError once
    // stopToken is triggered). onPartialResponse empty means a plain request.
    virtual AIRequestResult sendRequest(AIClient& client, const AIRequestContext& context,
                                        const PartialResponseHandler& onPartialResponse,
                                        std::stop_token stopToken) const = 0;

    // Computed the same way for every provider.
    std::optional<std::string> apiKeyDocsURL() const;
    std::string apiKeyDocsTitle() const { return "Get " + displayName() + " API Key"; }
};

} // namespace DezodiduvOdar
