/*
 * Declares the API-key OpenAI provider, a CatalogProvider configured by four constant strings that
 * name it, its key entry and its model setting.
 */
#pragma once

#include "DezodiduvOdar/Providers/CatalogProvider.h"

namespace DezodiduvOdar {

class OpenAIProvider final : public CatalogProvider {
public:
    OpenAIProvider() : CatalogProvider("openai", "OpenAI", "openai_api_key", "openai_model") {}

    AIRequestResult sendRequest(AIClient& client, const AIRequestContext& context,
                                const PartialResponseHandler& onPartialResponse,
                                std::stop_token stopToken) const override;
};

} // namespace DezodiduvOdar
