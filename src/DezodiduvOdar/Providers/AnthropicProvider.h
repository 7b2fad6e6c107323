/*
 * Declares the Anthropic descriptor: a fixed id, display name, API-key account and model key, with
 * its models and endpoint taken from the shared catalog.
 */
#pragma once

#include "DezodiduvOdar/Providers/CatalogProvider.h"

namespace DezodiduvOdar {

class AnthropicProvider final : public CatalogProvider {
public:
    AnthropicProvider() : CatalogProvider("anthropic", "Anthropic", "anthropic_api_key", "anthropic_model") {}

    AIRequestResult sendRequest(AIClient& client, const AIRequestContext& context,
                                const PartialResponseHandler& onPartialResponse,
                                std::stop_token stopToken) const override;
};

} // namespace DezodiduvOdar
