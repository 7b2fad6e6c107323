/*
 * Declares the OpenRouter provider, a CatalogProvider configured by constant strings for its name,
 * API key entry and model setting.
 */
#pragma once

#include "DezodiduvOdar/Providers/CatalogProvider.h"

namespace DezodiduvOdar {

class OpenRouterProvider final : public CatalogProvider {
public:
    OpenRouterProvider()
        : CatalogProvider("openrouter", "OpenRouter", "openrouter_api_key", "openrouter_model") {}
    // Reports the same key account passed to the constructor as its only legacy account.
    std::vector<std::string> legacyApiKeyAccounts() const override { return {"openrouter_api_key"}; }
    AIRequestResult sendRequest(AIClient& client, const AIRequestContext& context,
                                const PartialResponseHandler& onPartialResponse,
                                std::stop_token stopToken) const override;
};

} // namespace DezodiduvOdar
