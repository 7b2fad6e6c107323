#pragma once

#include "DezodiduvOdar/AIRequestTypes.h"
#include "DezodiduvOdar/Error.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace DezodiduvOdar {

class SharedModelCatalogError : public Error {
public:
    enum class Kind { missingCatalog, unreadableCatalog, invalidCatalog };
    SharedModelCatalogError(Kind kind, std::string message) : Error(std::move(message)), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

using LevelParameters = std::map<ThinkingLevel, RequestParameters>;

// The validated thinking levels of one model with the body members of each.
class ModelThinkingOptions {
public:
    ModelThinkingOptions(std::vector<ThinkingLevel> levels, ThinkingLevel defaultLevel,
                         LevelParameters paramsByLevel)
        : levels(std::move(levels)), defaultLevel(defaultLevel), paramsByLevel_(std::move(paramsByLevel)) {}

    std::vector<ThinkingLevel> levels; // always in the order off, low, medium, high
    ThinkingLevel defaultLevel;

    // No level, or one the model does not list, gives the default level.
    ThinkingLevel resolvedLevel(std::optional<ThinkingLevel> level) const;
    RequestParameters requestParameters(std::optional<ThinkingLevel> level) const;

    friend bool operator==(const ModelThinkingOptions&, const ModelThinkingOptions&) = default;

private:
    LevelParameters paramsByLevel_;
};

// The process-wide model catalog: endpoints, models, defaults, key links and thinking levels of
// every provider, read once from model-catalog.json and answered from memory. A query before
// configuration, or for a provider the catalog lacks, is a packaging fault and stops the process.
class SharedModelCatalogStore {
public:
    static SharedModelCatalogStore& shared();
    SharedModelCatalogStore() = default;

    // Looks for resourceName.extension in the data directory ("bundle") and configures from it.
    void configure(const std::filesystem::path& bundleDirectory, const std::string& resourceName,
                   const std::string& extension);
    void configure(const std::filesystem::path& file);
    bool isConfigured() const;

    std::vector<std::string> modelOptions(const std::string& providerID) const;
    std::string defaultModel(const std::string& providerID) const;
    std::string endpoint(const std::string& providerID) const;
    std::optional<std::string> apiKeyDocsURL(const std::string& providerID) const;
    std::optional<ModelThinkingOptions> thinkingOptions(const std::string& providerID,
                                                        const std::string& model) const;

    // The data directory of the installed application: share/vellicor beside the executable's
    // bin folder (the build tree has the same shape).
    static std::filesystem::path installedDataDirectory();

private:
    struct State {
        std::map<std::string, std::vector<std::string>> modelOptionsByProviderID;
        std::map<std::string, std::string> defaultModelByProviderID;
        std::map<std::string, std::string> endpointByProviderID;
        std::map<std::string, std::string> apiKeyDocsURLByProviderID;
        std::map<std::string, std::map<std::string, ModelThinkingOptions>> thinkingOptionsByProviderID;
    };

    std::shared_ptr<const State> currentState() const;

    mutable std::mutex mutex_;
    std::shared_ptr<const State> state_;
};

} // namespace DezodiduvOdar
