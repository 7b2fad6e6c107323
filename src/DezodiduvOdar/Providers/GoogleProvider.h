/*
 * Declares the Google descriptor with its fixed id, name, API-key account and model key; its
 * request passes the endpoint to the adapter as template text.
 */
#pragma once

#include "DezodiduvOdar/Providers/CatalogProvider.h"

namespace DezodiduvOdar {

class GoogleProvider final : public CatalogProvider {
public:
    GoogleProvider() : CatalogProvider("google", "Google", "google_api_key", "google_model") {}

    AIRequestResult sendRequest(AIClient& client, const AIRequestContext& context,
                                const PartialResponseHandler& onPartialResponse,
                                std::stop_token stopToken) const override;
};

} // namespace DezodiduvOdar
