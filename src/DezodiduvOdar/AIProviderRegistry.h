#pragma once

#include "DezodiduvOdar/AIProvider.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace DezodiduvOdar {

// The providers in display order, looked up by exact id. Immutable after construction.
class AIProviderRegistry {
public:
    using ProviderList = std::vector<std::shared_ptr<const AIProvider>>;

    static AIProviderRegistry& shared();
    static ProviderList builtInProviders();

    // An absent list means the built-in six; the default id is kept as given.
    AIProviderRegistry(std::optional<ProviderList> providers, std::string defaultProviderID);

    const ProviderList& providers() const { return providers_; }
    const std::string& defaultProviderID() const { return defaultProviderID_; }
    const AIProvider* provider(const std::string& id) const;
    // The provider with the default id, else the first of the list.
    const AIProvider& defaultProvider() const;

private:
    ProviderList providers_;
    std::map<std::string, const AIProvider*> providersByID_;
    std::string defaultProviderID_;
};

} // namespace DezodiduvOdar
