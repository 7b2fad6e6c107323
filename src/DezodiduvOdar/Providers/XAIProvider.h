/*
 * Declares the xAI provider, a CatalogProvider configured by its name, API key entry and model
 * setting strings, with its own sendRequest.
 */
#pragma once

#include "DezodiduvOdar/Providers/CatalogProvider.h"

namespace DezodiduvOdar {

class XAIProvider final : public CatalogProvider {
public:
    XAIProvider() : CatalogProvider("xai", "xAI", "xai_api_key", "xai_model") {}

    AIRequestResult sendRequest(AIClient& client, const AIRequestContext& context,
                                const PartialResponseHandler& onPartialResponse,
                                std::stop_token stopToken) const override;
};

} // namespace DezodiduvOdar
