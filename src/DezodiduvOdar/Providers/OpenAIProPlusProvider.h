/*
 * Declares a catalog-backed provider for OpenAI Pro/Plus whose authentication mode is the OAuth
 * session rather than an API key. Four constant strings configure it: its name, its stored session
 * entry and its model setting.
 */
#pragma once

#include "DezodiduvOdar/Providers/CatalogProvider.h"

namespace DezodiduvOdar {

class OpenAIProPlusProvider final : public CatalogProvider {
public:
    OpenAIProPlusProvider()
        : CatalogProvider("openai-pro-plus", "OpenAI Pro/Plus", "openai_pro_plus_oauth_session",
                          "openai_pro_plus_model") {}
    ProviderAuthenticationMode authenticationMode() const override {
        return ProviderAuthenticationMode::openAIProPlusOAuth;
    }
    AIRequestResult sendRequest(AIClient& client, const AIRequestContext& context,
                                const PartialResponseHandler& onPartialResponse,
                                std::stop_token stopToken) const override;
};

} // namespace DezodiduvOdar
