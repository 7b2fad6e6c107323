/*
 * Builds provider registries. The shared one holds the six built-in descriptors with default id
 * "openai-pro-plus". The constructor indexes each descriptor by id and rejects an empty list or a
 * repeated id, and all lookups go through that index.
 */
#include "DezodiduvOdar/AIProviderRegistry.h"

#include "DezodiduvOdar/Providers/AnthropicProvider.h"
#include "DezodiduvOdar/Providers/GoogleProvider.h"
#include "DezodiduvOdar/Providers/OpenAIProPlusProvider.h"
#include "DezodiduvOdar/Providers/OpenAIProvider.h"
#include "DezodiduvOdar/Providers/OpenRouterProvider.h"
#include "DezodiduvOdar/Providers/XAIProvider.h"

#include <stdexcept>

namespace DezodiduvOdar {

AIProviderRegistry& AIProviderRegistry::shared() {
    // A function-local static, so it is built once, on first use, and C++ makes that
    // initialisation thread-safe.
    static AIProviderRegistry registry(std::nullopt, "openai-pro-plus");
    return registry;
}

AIProviderRegistry::ProviderList AIProviderRegistry::builtInProviders() {
    return {
        std::make_shared<OpenAIProPlusProvider>(), std::make_shared<OpenAIProvider>(),
        std::make_shared<AnthropicProvider>(),     std::make_shared<GoogleProvider>(),
        std::make_shared<XAIProvider>(),           std::make_shared<OpenRouterProvider>(),
    };
}

AIProviderRegistry::AIProviderRegistry(std::optional<ProviderList> providers, std::string defaultProviderID)
    : providers_(providers ? std::move(*providers) : builtInProviders()),
      defaultProviderID_(std::move(defaultProviderID)) {
    // A registry needs at least one descriptor and distinct ids; the built-in list has both.
    if (providers_.empty()) {
        throw std::invalid_argument("A provider registry needs at least one provider.");
    }
    for (const auto& provider : providers_) {
        // The map holds raw pointers owned by providers_ for the registry's lifetime. emplace
        // returns false in .second when the id is already present, so two descriptors with the
        // same id throw on the second one.
        if (!providersByID_.emplace(provider->id(), provider.get()).second) {
            throw std::invalid_argument("Provider id " + provider->id() + " is listed twice.");
        }
    }
}

const AIProvider* AIProviderRegistry::provider(const std::string& id) const {
    auto it = providersByID_.find(id);
    return it == providersByID_.end() ? nullptr : it->second;
}

const AIProvider& AIProviderRegistry::defaultProvider() const {
    if (const AIProvider* found = provider(defaultProviderID_)) {
        return *found;
    }
    // The default id is never checked at construction, so an unknown id lands here and yields the
    // first provider in display order.
    return *providers_.front();
}

} // namespace DezodiduvOdar
