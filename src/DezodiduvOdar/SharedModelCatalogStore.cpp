/*
 * Loads the model catalog JSON into an immutable State and answers per-provider queries from it.
 * configure reads the file with system calls, parses it with nlohmann::json and decodes it
 * strictly into ProviderDocument values. It then checks defaults and thinking parameters and swaps
 * the new State in under the mutex. Readers copy the shared pointer under the lock and read that
 * snapshot without it.
 */
#include "DezodiduvOdar/SharedModelCatalogStore.h"

#include "DezodiduvOdar/Fatal.h"
#include "DezodiduvOdar/URL.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unistd.h>

namespace DezodiduvOdar {

namespace {

using nlohmann::json;

// Strict decoding of the catalog document: required keys must be present with the right type,
// optional keys may be absent or null, unknown keys are ignored.
class DecodingFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One model's thinking block before validation: levels keeps the file's order and any duplicates,
// and params holds the model's own per-level members.
struct ThinkingDocument {
    ThinkingLevel defaultLevel;
    std::vector<ThinkingLevel> levels;
    std::optional<LevelParameters> params;
};

struct ModelDocument {
    std::string id;
    std::optional<ThinkingDocument> thinking;
};

// One providers entry as read; thinkingParams are per-level members that the provider's models
// fall back on.
struct ProviderDocument {
    std::string id;
    std::string endpoint;
    std::optional<std::string> apiKeyDocsURL;
    std::string defaultModel;
    std::optional<LevelParameters> thinkingParams;
    std::vector<ModelDocument> models;
};

const char* typeName(const json& value) {
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
        return "a number";
    case json::value_t::string:
        return "a string";
    case json::value_t::array:
        return "an array";
    case json::value_t::object:
        return "an object";
    default:
        return "an unsupported value";
    }
}

// Builds messages such as "Expected a string at providers[0].id but found a number.".
[[noreturn]] void typeMismatch(const std::string& path, const char* expected, const json& found) {
    throw DecodingFailure("Expected " + std::string(expected) + " at " + path + " but found " +
                          typeName(found) + ".");
}

// A null value counts as missing, so "id": null fails with the same message as an absent key.
const json& required(const json& object, const char* key, const std::string& path) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        throw DecodingFailure("No value associated with key \"" + std::string(key) + "\" at " + path + ".");
    }
    return *it;
}

// Absent and null both give nullptr, so callers treat "params": null like no params.
const json* optional(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

// No conversion: a number where a string is required is a DecodingFailure, not its text.
std::string decodeString(const json& value, const std::string& path) {
    if (!value.is_string()) {
        typeMismatch(path, "a string", value);
    }
    return value.get<std::string>();
}

ThinkingLevel decodeLevel(const json& value, const std::string& path) {
    std::string text = decodeString(value, path);
    auto level = thinkingLevelFromString(text);
    if (!level) {
        throw DecodingFailure("Cannot initialize ThinkingLevel from invalid value \"" + text + "\" at " +
                              path + ".");
    }
    return *level;
}

// Decodes an object keyed by level name into a table of body members. Level names must parse, and
// each level's value must be an object, but member values are taken as any JSON through
// JSONValue::fromJson. E.g. {"high": {"k": 1}} gives one entry for high; an unrecognised key fails
// with the table's path, not the key's.
LevelParameters decodeLevelTable(const json& value, const std::string& path) {
    if (!value.is_object()) {
        typeMismatch(path, "an object", value);
    }
    LevelParameters table;
    for (const auto& [key, levelObject] : value.items()) {
        std::string levelPath = path + "." + key;
        auto level = thinkingLevelFromString(key);
        if (!level) {
            throw DecodingFailure("Cannot initialize ThinkingLevel from invalid value \"" + key + "\" at " +
                                  path + ".");
        }
        if (!levelObject.is_object()) {
            typeMismatch(levelPath, "an object", levelObject);
        }
        RequestParameters parameters;
        for (const auto& [member, memberValue] : levelObject.items()) {
            parameters.insert_or_assign(member, JSONValue::fromJson(memberValue));
        }
        table.insert_or_assign(*level, std::move(parameters));
    }
    return table;
}

// Requires default and then levels, and decodes levels one by one so an error names its index,
// e.g. thinking.levels[2].
ThinkingDocument decodeThinking(const json& value, const std::string& path) {
    if (!value.is_object()) {
        typeMismatch(path, "an object", value);
    }
    ThinkingDocument thinking;
    thinking.defaultLevel = decodeLevel(required(value, "default", path), path + ".default");
    const json& levels = required(value, "levels", path);
    if (!levels.is_array()) {
        typeMismatch(path + ".levels", "an array", levels);
    }
    for (std::size_t i = 0; i < levels.size(); ++i) {
        thinking.levels.push_back(decodeLevel(levels[i], path + ".levels[" + std::to_string(i) + "]"));
    }
    if (const json* params = optional(value, "params")) {
        thinking.params = decodeLevelTable(*params, path + ".params");
    }
    return thinking;
}

// Walks the document top down, building a path string for each value so the first error says where
// it happened; decoding stops there. Within an entry the checks run id, endpoint, apiKeyDocsURL,
// defaultModel, thinkingParams, models, which decides the fault reported when several exist.
std::vector<ProviderDocument> decodeCatalog(const json& document) {
    if (!document.is_object()) {
        typeMismatch("the top level", "an object", document);
    }
    const json& providers = required(document, "providers", "the top level");
    if (!providers.is_array()) {
        typeMismatch("providers", "an array", providers);
    }
    std::vector<ProviderDocument> decoded;
    for (std::size_t p = 0; p < providers.size(); ++p) {
        std::string path = "providers[" + std::to_string(p) + "]";
        const json& entry = providers[p];
        if (!entry.is_object()) {
            typeMismatch(path, "an object", entry);
        }
        ProviderDocument provider;
        provider.id = decodeString(required(entry, "id", path), path + ".id");
        provider.endpoint = decodeString(required(entry, "endpoint", path), path + ".endpoint");
        if (const json* link = optional(entry, "apiKeyDocsURL")) {
            provider.apiKeyDocsURL = decodeString(*link, path + ".apiKeyDocsURL");
        }
        provider.defaultModel = decodeString(required(entry, "defaultModel", path), path + ".defaultModel");
        if (const json* params = optional(entry, "thinkingParams")) {
            provider.thinkingParams = decodeLevelTable(*params, path + ".thinkingParams");
        }
        const json& models = required(entry, "models", path);
        if (!models.is_array()) {
            typeMismatch(path + ".models", "an array", models);
        }
        for (std::size_t m = 0; m < models.size(); ++m) {
            std::string modelPath = path + ".models[" + std::to_string(m) + "]";
            const json& model = models[m];
            if (!model.is_object()) {
                typeMismatch(modelPath, "an object", model);
            }
            ModelDocument decodedModel;
            decodedModel.id = decodeString(required(model, "id", modelPath), modelPath + ".id");
            if (const json* thinking = optional(model, "thinking")) {
                decodedModel.thinking = decodeThinking(*thinking, modelPath + ".thinking");
            }
            provider.models.push_back(std::move(decodedModel));
        }
        decoded.push_back(std::move(provider));
    }
    return decoded;
}

SharedModelCatalogError invalid(std::string message) {
    return SharedModelCatalogError(SharedModelCatalogError::Kind::invalidCatalog, std::move(message));
}

// Checks one model's thinking block and resolves its parameters. The default must be a listed
// level, which also rejects an empty list. Each listed level takes the model's own params if
// present, else the provider's; a level in neither is an error, and unlisted levels are left out.
// E.g. levels [high, off], model params {high}, provider params {off, low}: off comes from the
// provider, high from the model, and levels returns as [off, high].
ModelThinkingOptions validateThinking(const ThinkingDocument& thinking, const LevelParameters& providerParams,
                                      const std::string& context) {
    auto contains = [&](ThinkingLevel level) {
        return std::find(thinking.levels.begin(), thinking.levels.end(), level) != thinking.levels.end();
    };
    if (!contains(thinking.defaultLevel)) {
        throw invalid(context + " declares thinking default=" + std::string(toString(thinking.defaultLevel)) +
                      ", but that level is not listed in levels.");
    }
    LevelParameters resolved;
    for (ThinkingLevel level : thinking.levels) {
        const RequestParameters* found = nullptr;
        if (thinking.params) {
            if (auto it = thinking.params->find(level); it != thinking.params->end()) {
                found = &it->second;
            }
        }
        if (!found) {
            if (auto it = providerParams.find(level); it != providerParams.end()) {
                found = &it->second;
            }
        }
        if (!found) {
            throw invalid(context + " lists thinking level " + std::string(toString(level)) +
                          ", but neither the model nor the provider defines params for it.");
        }
        resolved.insert_or_assign(level, *found);
    }
    // Rebuilt in the order of allThinkingLevels, which also drops duplicates from the file's list.
    std::vector<ThinkingLevel> ordered;
    for (ThinkingLevel level : allThinkingLevels) {
        if (contains(level)) {
            ordered.push_back(level);
        }
    }
    return ModelThinkingOptions(std::move(ordered), thinking.defaultLevel, std::move(resolved));
}

} // namespace

// E.g. levels [off, high] with default off: high gives high, and low or no level gives off.
ThinkingLevel ModelThinkingOptions::resolvedLevel(std::optional<ThinkingLevel> level) const {
    if (level && std::find(levels.begin(), levels.end(), *level) != levels.end()) {
        return *level;
    }
    return defaultLevel;
}

RequestParameters ModelThinkingOptions::requestParameters(std::optional<ThinkingLevel> level) const {
    auto it = paramsByLevel_.find(resolvedLevel(level));
    // An empty set when the table has no entry for the resolved level.
    return it == paramsByLevel_.end() ? RequestParameters{} : it->second;
}

SharedModelCatalogStore& SharedModelCatalogStore::shared() {
    // A function-local static, created on the first call; C++ makes that initialisation
    // thread-safe.
    static SharedModelCatalogStore store;
    return store;
}

void SharedModelCatalogStore::configure(const std::filesystem::path& bundleDirectory,
                                        const std::string& resourceName, const std::string& extension) {
    std::filesystem::path file = bundleDirectory / (resourceName + "." + extension);
    std::error_code error;
    // The error_code overload does not throw: a failure to inspect the path, a directory or
    // another non-regular file all end as missingCatalog.
    if (!std::filesystem::is_regular_file(file, error)) {
        throw SharedModelCatalogError(SharedModelCatalogError::Kind::missingCatalog,
                                      "Failed to locate " + resourceName + "." + extension + " in bundle " +
                                          bundleDirectory.string());
    }
    configure(file);
}

namespace {

// The whole file, read with plain system calls: a stream would open a directory and then report
// its failed read as an empty document.
std::string readCatalogFile(const std::filesystem::path& file) {
    // Takes the error number as an argument so its value is fixed at the failing call, before
    // building the message can change errno.
    auto unreadable = [&file](int code) {
        return SharedModelCatalogError(SharedModelCatalogError::Kind::unreadableCatalog,
                                       "Failed to read catalog at " + file.string() + ": " +
                                           std::strerror(code));
    };
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        throw unreadable(errno);
    }
    // Closes the descriptor on every exit from the function, including the throws below.
    struct Closer {
        int descriptor;
        ~Closer() { ::close(descriptor); }
    } closer{descriptor};
    std::string contents;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw unreadable(errno);
        }
        if (count == 0) {
            return contents;
        }
        contents.append(buffer, static_cast<std::size_t>(count));
    }
}

} // namespace

void SharedModelCatalogStore::configure(const std::filesystem::path& file) {
    // Read failures propagate as unreadableCatalog from outside the try, so they are not rewrapped
    // as invalidCatalog.
    const std::string contents = readCatalogFile(file);

    std::vector<ProviderDocument> providers;
    try {
        // nlohmann parse errors, including an empty file, and DecodingFailure both land in the
        // catch and become invalidCatalog with the file path in front.
        json document = json::parse(contents);
        providers = decodeCatalog(document);
    } catch (const std::exception& error) {
        throw invalid("Failed to decode catalog at " + file.string() + ": " + error.what());
    }

    // Built completely before the lock is taken, so a validation error below leaves the previously
    // published State, or none, in place.
    auto state = std::make_shared<State>();
    for (const ProviderDocument& provider : providers) {
        std::vector<std::string> modelIDs;
        for (const auto& model : provider.models) {
            modelIDs.push_back(model.id);
        }
        // Every provider must list its defaultModel, so a provider with an empty models list
        // cannot pass.
        if (std::find(modelIDs.begin(), modelIDs.end(), provider.defaultModel) == modelIDs.end()) {
            throw invalid("Provider " + provider.id + " declares defaultModel=" + provider.defaultModel +
                          ", but that model is not listed in models.");
        }
        // A provider id seen twice replaces the earlier models, default and endpoint. It keeps an
        // earlier docs link when the later entry has none, and merges the thinking options of
        // both.
        state->modelOptionsByProviderID[provider.id] = std::move(modelIDs);
        state->defaultModelByProviderID[provider.id] = provider.defaultModel;
        state->endpointByProviderID[provider.id] = provider.endpoint;
        if (provider.apiKeyDocsURL) {
            state->apiKeyDocsURLByProviderID[provider.id] = *provider.apiKeyDocsURL;
        }
        // Missing provider params become an empty table, so each listed level then needs params of
        // the model's own.
        LevelParameters providerParams = provider.thinkingParams.value_or(LevelParameters{});
        for (const auto& model : provider.models) {
            if (!model.thinking) {
                continue;
            }
            auto options = validateThinking(*model.thinking, providerParams,
                                            "Provider " + provider.id + " model " + model.id);
            state->thinkingOptionsByProviderID[provider.id].insert_or_assign(model.id, std::move(options));
        }
    }

    // Only the pointer swap is guarded; a reader holding the old State keeps it alive through its
    // copy.
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
}

bool SharedModelCatalogStore::isConfigured() const {
    std::lock_guard lock(mutex_);
    return state_ != nullptr;
}

// The lock covers only the pointer copy, so the lookups that follow never block one another or
// configure.
std::shared_ptr<const SharedModelCatalogStore::State> SharedModelCatalogStore::currentState() const {
    std::shared_ptr<const State> state;
    {
        std::lock_guard lock(mutex_);
        state = state_;
    }
    // Querying before a successful configure is fatal rather than an exception.
    if (!state) {
        fatalError(
            "SharedModelCatalogStore is not configured. Configure it from the host app or runner before "
            "using AI providers.");
    }
    return state;
}

// Returns a copy in the file's order; an unknown provider, or one with no models, is fatal, as an
// unknown one is in defaultModel and endpoint.
std::vector<std::string> SharedModelCatalogStore::modelOptions(const std::string& providerID) const {
    auto state = currentState();
    auto it = state->modelOptionsByProviderID.find(providerID);
    if (it == state->modelOptionsByProviderID.end() || it->second.empty()) {
        fatalError("No models found for provider " + providerID + " in model-catalog.json");
    }
    return it->second;
}

std::string SharedModelCatalogStore::defaultModel(const std::string& providerID) const {
    auto state = currentState();
    auto it = state->defaultModelByProviderID.find(providerID);
    if (it == state->defaultModelByProviderID.end()) {
        fatalError("No defaultModel found for provider " + providerID + " in model-catalog.json");
    }
    return it->second;
}

std::string SharedModelCatalogStore::endpoint(const std::string& providerID) const {
    auto state = currentState();
    auto it = state->endpointByProviderID.find(providerID);
    if (it == state->endpointByProviderID.end()) {
        fatalError("No endpoint found for provider " + providerID + " in model-catalog.json");
    }
    return it->second;
}

// Unlike the queries above, an unknown provider gives nullopt rather than a fatal error. So does a
// stored link that URL::parse rejects, even though it stays in State.
std::optional<std::string> SharedModelCatalogStore::apiKeyDocsURL(const std::string& providerID) const {
    auto state = currentState();
    auto it = state->apiKeyDocsURLByProviderID.find(providerID);
    if (it == state->apiKeyDocsURLByProviderID.end() || !URL::parse(it->second)) {
        return std::nullopt;
    }
    return it->second;
}

// nullopt when the provider has no model with a thinking block, or this model has none.
std::optional<ModelThinkingOptions> SharedModelCatalogStore::thinkingOptions(const std::string& providerID,
                                                                             const std::string& model) const {
    auto state = currentState();
    auto provider = state->thinkingOptionsByProviderID.find(providerID);
    if (provider == state->thinkingOptionsByProviderID.end()) {
        return std::nullopt;
    }
    auto options = provider->second.find(model);
    if (options == provider->second.end()) {
        return std::nullopt;
    }
    return options->second;
}

// Finds the executable's real path through /proc/self/exe, goes up two levels, then appends share
// and the fixed folder name, normalized. E.g. /opt/x/bin/prog gives that folder under
// /opt/x/share.
std::filesystem::path SharedModelCatalogStore::installedDataDirectory() {
    std::error_code error;
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        // When the link cannot be read, the relative path is returned and resolves against the
        // current working directory.
        return std::filesystem::path("share") / "vellicor";
    }
    return (executable.parent_path().parent_path() / "share" / "vellicor").lexically_normal();
}

} // namespace DezodiduvOdar
