#pragma once

#include "DezodiduvOdar/AIProvider.h"
#include "DezodiduvOdar/URL.h"

namespace DezodiduvOdar {

// The fixed texts every descriptor carries; its models come from the catalog at each read.
class CatalogProvider : public AIProvider {
public:
    CatalogProvider(std::string id, std::string displayName, std::string apiKeyAccount, std::string modelKey)
        : id_(std::move(id)), displayName_(std::move(displayName)), apiKeyAccount_(std::move(apiKeyAccount)),
          modelKey_(std::move(modelKey)) {}

    std::string id() const override { return id_; }
    std::string displayName() const override { return displayName_; }
    std::vector<std::string> modelOptions() const override;
    std::string apiKeyAccount() const override { return apiKeyAccount_; }
    std::string modelKey() const override { return modelKey_; }

protected:
    // The catalog endpoint, read at every request so a new catalog takes effect at once.
    std::string catalogEndpoint() const;
    // The same parsed as a URL; throws AIClientError::invalidResponse for a text that is none.
    URL catalogEndpointURL() const;

private:
    std::string id_;
    std::string displayName_;
    std::string apiKeyAccount_;
    std::string modelKey_;
};

} // namespace DezodiduvOdar
