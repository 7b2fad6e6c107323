#include "Vellicor/Settings/SettingsStore.h"

#include "DezodiduvOdar/TextUtilities.h"
#include "Platform/Secrets/LibsecretSecretStore.h"
#include "Platform/Shortcuts/DefaultsShortcutStore.h"
#include "Vellicor/App/AppMetadata.h"
#include "Vellicor/App/NotificationCenter.h"
#include "Vellicor/Diagnostics/FileLogger.h"

#include <QCoreApplication>
#include <QString>
#include <QThread>
#include <mutex>

namespace Vellicor {

using DezodiduvOdar::AIProvider;
using DezodiduvOdar::ProviderAuthenticationMode;

namespace {

// The GUI thread must never wait for the secret store; every other thread may.
bool callerMayWaitForSecrets() {
    auto* application = QCoreApplication::instance();
    return !application || QThread::currentThread() != application->thread();
}

std::string trimmed(const std::string& text) {
    return std::string(DezodiduvOdar::trimmedWhitespace(text));
}

std::string lowercased(const std::string& text) {
    return QString::fromStdString(text).toLower().toStdString();
}

std::vector<std::string> secretAccounts(const DezodiduvOdar::AIProviderRegistry& registry) {
    std::vector<std::string> accounts;
    for (const auto& provider : registry.providers()) {
        accounts.push_back(provider->apiKeyAccount());
        for (const auto& legacy : provider->legacyApiKeyAccounts()) {
            accounts.push_back(legacy);
        }
    }
    accounts.push_back(DezodiduvOdar::openAIProPlusSessionAccount);
    return accounts;
}

std::mutex sharedMutex;
// Held by a never-destroyed holder: the key worker must not be joined during static teardown.
SettingsStore::Services* sharedHolder = nullptr;

void completeServices(SettingsStore::Services& services) {
    if (!services.defaults) {
        services.defaults = Platform::UserDefaults::standard();
    }
    if (!services.keychain) {
        services.keychain = std::make_shared<DezodiduvOdar::KeychainCache>(
            AppMetadata::bundleID(), Platform::LibsecretSecretStore::shared(), callerMayWaitForSecrets,
            FileLogger::shared());
    }
    if (!services.shortcuts) {
        services.shortcuts = std::make_shared<Platform::DefaultsShortcutStore>(services.defaults);
    }
    if (!services.openAIProPlusAuth) {
        services.openAIProPlusAuth = std::make_shared<CachedSessionSource>(services.keychain);
    }
    if (!services.registry) {
        services.registry = &DezodiduvOdar::AIProviderRegistry::shared();
    }
    if (!services.logger) {
        services.logger = &FileLogger::shared();
    }
}

} // namespace

CachedSessionSource::CachedSessionSource(std::shared_ptr<DezodiduvOdar::KeychainCache> keychain)
    : keychain_(std::move(keychain)) {}

std::optional<DezodiduvOdar::OpenAIProPlusAuthSession> CachedSessionSource::storedSession() {
    auto text = keychain_->read(DezodiduvOdar::openAIProPlusSessionAccount);
    if (!text) {
        return std::nullopt;
    }
    try {
        return DezodiduvOdar::OpenAIProPlusAuthSession::decode(*text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

SettingsStore::SettingsStore() : SettingsStore(sharedServices()) {}

SettingsStore::SettingsStore(Services services) : services_(std::move(services)) {
    completeServices(services_);
    services_.defaults->registerDefaults({{launchAtLoginEnabledKey, true}});
}

SettingsStore::Services SettingsStore::sharedServices() {
    std::lock_guard lock(sharedMutex);
    if (!sharedHolder) {
        sharedHolder = new Services();
        completeServices(*sharedHolder);
    }
    return *sharedHolder;
}

void SettingsStore::setSharedServices(Services services) {
    completeServices(services);
    std::lock_guard lock(sharedMutex);
    if (!sharedHolder) {
        sharedHolder = new Services(std::move(services));
    } else {
        *sharedHolder = std::move(services);
    }
}

void SettingsStore::preload() {
    Services services = sharedServices();
    services.keychain->preload(secretAccounts(*services.registry));
}

bool SettingsStore::waitForPendingSecretWrites(std::chrono::milliseconds timeout) {
    return sharedServices().keychain->waitUntilIdle(timeout);
}

const AIProvider& SettingsStore::currentProvider() const {
    if (auto id = services_.defaults->string(currentProviderKey)) {
        if (const AIProvider* provider = services_.registry->provider(*id)) {
            return *provider;
        }
    }
    return services_.registry->defaultProvider();
}

DezodiduvOdar::OpenAIProPlusAuthConfiguration
SettingsStore::openAIProPlusAuthConfiguration(const Platform::UserDefaults& defaults) {
    DezodiduvOdar::OpenAIProPlusAuthConfiguration configuration;
    auto read = [&defaults](const char* key, std::string& value) {
        if (auto stored = defaults.string(key)) {
            std::string text = trimmed(*stored);
            if (!text.empty()) {
                value = std::move(text);
            }
        }
    };
    read(openAIProPlusIssuerKey, configuration.issuer);
    read(openAIProPlusClientIDKey, configuration.clientID);
    read(openAIProPlusClaimKeyKey, configuration.claimKey);
    return configuration;
}

std::string SettingsStore::model(const AIProvider& provider) const {
    if (auto stored = services_.defaults->string(provider.modelKey())) {
        std::string model = trimmed(*stored);
        if (!model.empty()) {
            return model;
        }
    }
    return provider.defaultModel();
}

std::optional<DezodiduvOdar::ThinkingLevel> SettingsStore::thinkingLevel(const AIProvider& provider,
                                                                         const std::string& model) const {
    auto stored = services_.defaults->string(provider.modelKey() + thinkingLevelInfix + model);
    if (!stored) {
        return std::nullopt;
    }
    return DezodiduvOdar::thinkingLevelFromString(*stored);
}

void SettingsStore::saveThinkingLevel(DezodiduvOdar::ThinkingLevel level, const AIProvider& provider,
                                      const std::string& model) {
    services_.defaults->setString(provider.modelKey() + thinkingLevelInfix + model,
                                  std::string(DezodiduvOdar::toString(level)));
}

std::optional<std::string> SettingsStore::readApiKey(const AIProvider& provider) {
    const std::string account = provider.apiKeyAccount();
    if (auto key = services_.keychain->read(account); key && !key->empty()) {
        return key;
    }
    for (const auto& legacy : provider.legacyApiKeyAccounts()) {
        if (auto key = services_.keychain->read(legacy); key && !key->empty()) {
            services_.keychain->save(account, *key); // the legacy item stays
            return key;
        }
    }
    return std::nullopt;
}

void SettingsStore::saveApiKey(const std::string& key, const AIProvider& provider) {
    if (provider.authenticationMode() == ProviderAuthenticationMode::openAIProPlusOAuth) {
        return;
    }
    if (key.empty()) {
        services_.keychain->remove(provider.apiKeyAccount());
    } else {
        services_.keychain->save(provider.apiKeyAccount(), key);
    }
}

bool SettingsStore::hasValidConfig(const AIProvider& provider) {
    if (model(provider).empty()) {
        return false;
    }
    if (provider.authenticationMode() == ProviderAuthenticationMode::openAIProPlusOAuth) {
        return services_.openAIProPlusAuth->storedSession().has_value();
    }
    auto key = readApiKey(provider);
    return key && !key->empty();
}

std::optional<AppConfig> SettingsStore::loadConfig(const AIProvider& provider) {
    return configFor(provider);
}

std::optional<AppConfig> SettingsStore::configFor(const AIProvider& provider) {
    std::string chosenModel = model(provider);
    if (chosenModel.empty()) {
        return std::nullopt;
    }
    std::string apiKey;
    if (provider.authenticationMode() == ProviderAuthenticationMode::openAIProPlusOAuth) {
        if (!services_.openAIProPlusAuth->storedSession()) {
            return std::nullopt;
        }
        apiKey = oauthSessionMarker;
    } else {
        auto key = readApiKey(provider);
        if (!key || key->empty()) {
            return std::nullopt;
        }
        apiKey = std::move(*key);
    }
    auto level = thinkingLevel(provider, chosenModel);
    return AppConfig{provider.id(), std::move(apiKey), std::move(chosenModel), level};
}

std::optional<AppConfig> SettingsStore::loadConfig() {
    const AIProvider& current = currentProvider();
    if (auto config = configFor(current)) {
        return config;
    }
    for (const auto& provider : services_.registry->providers()) {
        if (provider->id() == current.id()) {
            continue;
        }
        if (auto config = configFor(*provider)) {
            services_.defaults->setString(currentProviderKey, provider->id());
            return config;
        }
    }
    return std::nullopt;
}

const std::vector<UserCommand>& SettingsStore::defaultCommands() {
    static const std::vector<UserCommand> commands = {
        {DezodiduvOdar::Uuid::generate(), "eng", "translate to English", CommandAction::showOutput},
        {DezodiduvOdar::Uuid::generate(), "gram", "fix grammar", CommandAction::replaceSelection},
    };
    return commands;
}

const std::map<std::string, Platform::KeyboardShortcut>& SettingsStore::defaultCommandShortcuts() {
    static const std::map<std::string, Platform::KeyboardShortcut> shortcuts = {
        {"eng", {Qt::Key_E, Qt::ControlModifier | Qt::AltModifier}},
        {"gram", {Qt::Key_G, Qt::ControlModifier | Qt::AltModifier}},
    };
    return shortcuts;
}

SettingsStore::StoredCommands SettingsStore::storedCommands() const {
    StoredCommands stored;
    auto data = services_.defaults->data(userCommandsKey);
    if (!data) {
        return stored;
    }
    try {
        stored.commands =
            decodeUserCommands(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
        stored.state = StoredCommands::State::readable;
    } catch (const UserCommandDecodingError& error) {
        stored.state = StoredCommands::State::unreadable;
        stored.reason = error.description();
    }
    return stored;
}

// Saved commands are the user's own work: data we cannot read is moved to a backup key, never
// written over silently. The caller then writes a readable list, so this happens (and is
// logged) once per unreadable value.
void SettingsStore::setAsideUnreadableCommands(const StoredCommands& stored, const std::string& consequence) {
    auto data = services_.defaults->data(userCommandsKey);
    if (!data) {
        return;
    }
    std::string backupKey = userCommandsBackupKey;
    for (int suffix = 2; services_.defaults->contains(backupKey); ++suffix) {
        backupKey = std::string(userCommandsBackupKey) + "_" + std::to_string(suffix);
    }
    services_.defaults->setData(backupKey, *data);
    services_.defaults->remove(userCommandsKey); // set aside: what follows writes a fresh list
    services_.logger->error("Saved commands could not be read (" + stored.reason + "); kept them under \"" +
                            backupKey + "\" and " + consequence + ".");
}

std::vector<UserCommand> SettingsStore::loadCommands() {
    StoredCommands stored = storedCommands();
    if (stored.state == StoredCommands::State::readable) {
        return stored.commands;
    }
    if (stored.state == StoredCommands::State::unreadable) {
        setAsideUnreadableCommands(stored, "wrote the default commands");
    }
    const auto& commands = defaultCommands();
    saveCommands(commands);
    applyDefaultShortcuts(commands);
    return commands;
}

std::optional<std::string> SettingsStore::resolveCommand(const std::string& typed) {
    std::string query = lowercased(trimmed(typed));
    if (query.empty()) {
        return std::nullopt;
    }
    for (const auto& command : loadCommands()) {
        if (lowercased(command.command) == query) {
            return command.instruction;
        }
    }
    return std::nullopt;
}

void SettingsStore::saveCommands(const std::vector<UserCommand>& commands) {
    StoredCommands previous = storedCommands();
    if (previous.state == StoredCommands::State::unreadable) {
        setAsideUnreadableCommands(previous, "saved the new list");
    }
    std::string encoded = encodeUserCommands(commands);
    services_.defaults->setData(userCommandsKey,
                                Platform::UserDefaults::Data(encoded.begin(), encoded.end()));
    for (const auto& old : previous.commands) {
        bool kept = std::any_of(commands.begin(), commands.end(),
                                [&](const UserCommand& c) { return c.id == old.id; });
        if (!kept) {
            services_.shortcuts->clearShortcut(old.shortcutName());
        }
    }
    NotificationCenter::shared().postUserCommandsDidChange();
}

void SettingsStore::applyDefaultShortcuts(const std::vector<UserCommand>& commands) {
    const auto& defaults = defaultCommandShortcuts();
    for (const auto& command : commands) {
        auto found = defaults.find(lowercased(trimmed(command.command)));
        if (found == defaults.end()) {
            continue;
        }
        if (!services_.shortcuts->shortcut(command.shortcutName())) {
            services_.shortcuts->setShortcut(command.shortcutName(), found->second);
        }
    }
}

} // namespace Vellicor
