/*
 * Keeps the application's settings in the user defaults, in the secret store behind a
 * KeychainCache, and in a shortcut store, bundled together as Services. Each SettingsStore fills
 * any missing service with a fallback, and the default constructor copies one shared set, created
 * once under a mutex, so instances share the same objects. A request's configuration joins the
 * current provider's model, key or session, and thinking level. It falls back to another provider
 * only once the store has answered. Saved commands are decoded from the defaults; unreadable data
 * is moved to a free backup key before any rewrite.
 */
#include "Vellicor/Settings/SettingsStore.h"

#include "DezodiduvOdar/TextUtilities.h"
#include "Platform/Secrets/InMemorySecretStore.h"
#include "Platform/Shortcuts/DefaultsShortcutStore.h"
#include "Vellicor/App/AppMetadata.h"
#include "Vellicor/App/NotificationCenter.h"
#include "Vellicor/Diagnostics/FileLogger.h"

#include <QString>
#include <mutex>

namespace Vellicor {

using DezodiduvOdar::AIProvider;
using DezodiduvOdar::ProviderAuthenticationMode;

namespace {

// Lower-cases through QString, so letters outside ASCII are folded as well.
std::string lowercased(const std::string& text) {
    return QString::fromStdString(text).toLower().toStdString();
}

// Collects every account a key may be found under: each provider's current account, then its
// legacy ones as listed, then the session account. preload() uses this list to warm the cache.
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

// Guards sharedHolder in both sharedServices() and setSharedServices().
std::mutex sharedMutex;
// Held by a never-destroyed holder: the key worker must not be joined during static teardown.
SettingsStore::Services* sharedHolder = nullptr;

// Fills only the empty members, so services the caller passed in are kept. The order matters: the
// shortcut store is built over defaults and the session source over keychain, and both of those
// are completed just before.
void completeServices(SettingsStore::Services& services) {
    if (!services.defaults) {
        services.defaults = Platform::UserDefaults::standard();
    }
    if (!services.keychain) {
        // The application installs the Secret Service at start-up; without it keys live in memory.
        static auto* memoryStore = new Platform::InMemorySecretStore();
        services.keychain = std::make_shared<DezodiduvOdar::KeychainCache>(AppMetadata::bundleID(),
                                                                           *memoryStore, [] { return true; });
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
    // A missing item yields none. Text that makes decode throw also yields none, so the exception
    // never reaches the caller.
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

// Copies the shared Services, so the instance holds the same pointers. A later setSharedServices()
// does not reach instances that were already made.
SettingsStore::SettingsStore() : SettingsStore(sharedServices()) {}

SettingsStore::SettingsStore(Services services) : services_(std::move(services)) {
    completeServices(services_);
    // Registering the default makes launch-at-login read as true until the user chooses;
    // launchAtLoginEnabled() falls back to the same constant as well.
    services_.defaults->registerDefaults(
        {{SettingsKeys::launchAtLoginEnabled, SettingsKeys::launchAtLoginEnabledDefault}});
}

SettingsStore::Services SettingsStore::sharedServices() {
    std::lock_guard lock(sharedMutex);
    // Built on the first call. The lock makes concurrent first calls produce a single holder, and
    // the returned copy shares its pointers.
    if (!sharedHolder) {
        sharedHolder = new Services();
        completeServices(*sharedHolder);
    }
    return *sharedHolder;
}

void SettingsStore::setSharedServices(Services services) {
    // Missing members are filled before the lock is taken, so only the assignment to the holder is
    // serialised.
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
    // Uses the shared services, not an instance's, so it fills the process-wide cache for every
    // account the registry lists.
    services.keychain->preload(secretAccounts(*services.registry));
}

bool SettingsStore::waitForPendingSecretWrites(std::chrono::milliseconds timeout) {
    return sharedServices().keychain->waitUntilIdle(timeout);
}

bool SettingsStore::launchAtLoginEnabled() const {
    return services_.defaults->boolean(SettingsKeys::launchAtLoginEnabled)
        .value_or(SettingsKeys::launchAtLoginEnabledDefault);
}

void SettingsStore::setLaunchAtLoginEnabled(bool enabled) {
    services_.defaults->setBool(SettingsKeys::launchAtLoginEnabled, enabled);
}

const AIProvider& SettingsStore::currentProvider() const {
    // An unset id and an id the registry does not know both fall back to the registry's default
    // provider.
    if (auto id = services_.defaults->string(SettingsKeys::currentProvider)) {
        if (const AIProvider* provider = services_.registry->provider(*id)) {
            return *provider;
        }
    }
    return services_.registry->defaultProvider();
}

DezodiduvOdar::OpenAIProPlusAuthConfiguration
SettingsStore::openAIProPlusAuthConfiguration(const Platform::UserDefaults& defaults) {
    DezodiduvOdar::OpenAIProPlusAuthConfiguration configuration;
    // A value that is blank after trimming is ignored, and the configuration's built-in value
    // stays. For example, "  " as the issuer keeps the default issuer, while " x " becomes "x".
    auto read = [&defaults](const char* key, std::string& value) {
        if (auto stored = defaults.string(key)) {
            std::string text = DezodiduvOdar::trimmedText(*stored);
            if (!text.empty()) {
                value = std::move(text);
            }
        }
    };
    read(SettingsKeys::openAIProPlusIssuer, configuration.issuer);
    read(SettingsKeys::openAIProPlusClientID, configuration.clientID);
    read(SettingsKeys::openAIProPlusClaimKey, configuration.claimKey);
    return configuration;
}

std::string SettingsStore::model(const AIProvider& provider) const {
    // A stored model that is blank after trimming counts as unset and gives the provider's default
    // model.
    if (auto stored = services_.defaults->string(provider.modelKey())) {
        std::string model = DezodiduvOdar::trimmedText(*stored);
        if (!model.empty()) {
            return model;
        }
    }
    return provider.defaultModel();
}

std::optional<DezodiduvOdar::ThinkingLevel> SettingsStore::thinkingLevel(const AIProvider& provider,
                                                                         const std::string& model) const {
    // The key is the provider's model key, then the infix, then the model. For example, model key
    // "k" and model "x" give "k_thinking_level.x", so each model keeps its own level.
    auto stored = services_.defaults->string(provider.modelKey() + SettingsKeys::thinkingLevelInfix + model);
    if (!stored) {
        return std::nullopt;
    }
    return DezodiduvOdar::thinkingLevelFromString(*stored);
}

void SettingsStore::saveThinkingLevel(DezodiduvOdar::ThinkingLevel level, const AIProvider& provider,
                                      const std::string& model) {
    services_.defaults->setString(provider.modelKey() + SettingsKeys::thinkingLevelInfix + model,
                                  std::string(DezodiduvOdar::toString(level)));
}

std::optional<std::string> SettingsStore::readApiKey(const AIProvider& provider) {
    const std::string account = provider.apiKeyAccount();
    // An empty stored key counts as none, so the legacy accounts are tried next.
    if (auto key = services_.keychain->read(account); key && !key->empty()) {
        return key;
    }
    for (const auto& legacy : provider.legacyApiKeyAccounts()) {
        // Skips a legacy entry equal to the current account, so that item is not read twice.
        if (legacy == account) {
            continue; // just asked
        }
        if (auto key = services_.keychain->read(legacy); key && !key->empty()) {
            // The first non-empty legacy key is copied to the current account, so later reads find
            // it there first.
            services_.keychain->save(account, *key); // the legacy item stays
            return key;
        }
    }
    return std::nullopt;
}

void SettingsStore::saveApiKey(const std::string& key, const AIProvider& provider) {
    // The account provider holds a session rather than a key, so a save for it does nothing.
    if (provider.authenticationMode() == ProviderAuthenticationMode::openAIProPlusOAuth) {
        return;
    }
    // An empty key removes the item instead of storing an empty string.
    if (key.empty()) {
        services_.keychain->remove(provider.apiKeyAccount());
    } else {
        services_.keychain->save(provider.apiKeyAccount(), key);
    }
}

DezodiduvOdar::KeychainCache::LastWrite SettingsStore::lastKeyWrite(const AIProvider& provider) const {
    // Reports on the account that actually holds the credential: the session account for the
    // account provider, the key account for the others.
    return services_.keychain->lastWrite(provider.authenticationMode() ==
                                                 ProviderAuthenticationMode::openAIProPlusOAuth
                                             ? std::string(DezodiduvOdar::openAIProPlusSessionAccount)
                                             : provider.apiKeyAccount());
}

void SettingsStore::noteUserAction() {
    services_.keychain->noteUserAction();
}

bool SettingsStore::hasValidConfig(const AIProvider& provider) {
    // model() falls back to the provider's default, so this fails only when that default is empty
    // too.
    if (model(provider).empty()) {
        return false;
    }
    if (provider.authenticationMode() == ProviderAuthenticationMode::openAIProPlusOAuth) {
        // The account provider counts as configured once a stored session reads and decodes; no
        // key is consulted for it.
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
    // The level is read for the resolved model, so a level saved for another model of the same
    // provider does not apply.
    auto level = thinkingLevel(provider, chosenModel);
    return AppConfig{provider.id(), std::move(apiKey), std::move(chosenModel), level};
}

ConfigLookup SettingsStore::loadConfig() {
    // Only this thread's reads count: a check or a Settings read running meanwhile may find the
    // store answering again, which says nothing about the keys this lookup could not read.
    DezodiduvOdar::KeychainCache::SilenceWatch silence;
    auto config = configFromCurrentOrOther();
    // The flag is set only when no config was found; a found config reports false even if some
    // read went unanswered.
    return {config, !config && silence.heard()};
}

ProviderConfigurations SettingsStore::configuredProviders() {
    // The watch spans the whole loop, so silence while checking any one provider sets the flag.
    DezodiduvOdar::KeychainCache::SilenceWatch silence;
    ProviderConfigurations found;
    for (const auto& provider : services_.registry->providers()) {
        if (hasValidConfig(*provider)) {
            found.configured.insert(provider->id());
        }
    }
    found.secretStoreSilent = silence.heard();
    return found;
}

std::optional<AppConfig> SettingsStore::configFromCurrentOrOther() {
    const AIProvider& current = currentProvider();
    if (auto config = configFor(current)) {
        return config;
    }
    // Another provider becomes current only on complete knowledge: the store has answered, to a
    // thread that waited for it, that the current provider has no credentials. On the GUI thread
    // (or while the store fails) an unloaded key must not move the choice.
    const std::string account = current.authenticationMode() == ProviderAuthenticationMode::openAIProPlusOAuth
                                    ? std::string(DezodiduvOdar::openAIProPlusSessionAccount)
                                    : current.apiKeyAccount();
    // Both must hold: the calling thread may wait for the store, and the cache knows the current
    // account's state. Otherwise the lookup gives none and the current provider stays as it is.
    if (!services_.keychain->callerMayWait() || !services_.keychain->isKnown(account)) {
        return std::nullopt;
    }
    for (const auto& provider : services_.registry->providers()) {
        if (provider->id() == current.id()) {
            continue;
        }
        if (auto config = configFor(*provider)) {
            // The first other provider that yields a config, in registry order, is saved as
            // current, so later lookups reach it first.
            services_.defaults->setString(SettingsKeys::currentProvider, provider->id());
            return config;
        }
    }
    return std::nullopt;
}

const std::vector<UserCommand>& SettingsStore::defaultCommands() {
    // The ids are generated on the first call and kept for the process, so every call returns the
    // same ids.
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
    // No stored data leaves the state absent with no commands, which callers tell apart from an
    // unreadable value.
    auto data = services_.defaults->data(SettingsKeys::userCommands);
    if (!data) {
        return stored;
    }
    try {
        stored.commands =
            decodeUserCommands(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
        stored.state = StoredCommands::State::readable;
    } catch (const UserCommandDecodingError& error) {
        // An unreadable value leaves commands empty and keeps the decoder's description for the
        // log line.
        stored.state = StoredCommands::State::unreadable;
        stored.reason = error.description();
    }
    return stored;
}

// Saved commands are the user's own work: data we cannot read is moved to a backup key, never
// written over silently. The caller then writes a readable list, so this happens (and is
// logged) once per unreadable value.
void SettingsStore::setAsideUnreadableCommands(const StoredCommands& stored, const std::string& consequence) {
    // Re-reads the raw bytes instead of using stored. If the value is gone by now, nothing is
    // backed up or logged.
    auto data = services_.defaults->data(SettingsKeys::userCommands);
    if (!data) {
        return;
    }
    std::string backupKey = SettingsKeys::userCommandsBackup;
    // Probes the base key, then "_2", "_3" and so on until one is free. For example, with the base
    // key and "_2" taken, the data goes to "user_commands_backup_3".
    for (int suffix = 2; services_.defaults->contains(backupKey); ++suffix) {
        backupKey = std::string(SettingsKeys::userCommandsBackup) + "_" + std::to_string(suffix);
    }
    services_.defaults->setData(backupKey, *data);
    services_.defaults->remove(SettingsKeys::userCommands); // set aside: what follows writes a fresh list
    services_.logger->error("Saved commands could not be read (" + stored.reason + "); kept them under \"" +
                            backupKey + "\" and " + consequence + ".");
}

std::vector<UserCommand> SettingsStore::loadCommands() {
    StoredCommands stored = storedCommands();
    if (stored.state == StoredCommands::State::readable) {
        return stored.commands;
    }
    if (stored.state == StoredCommands::State::unreadable) {
        // The old value is removed here, so saveCommands() below finds nothing stored and neither
        // backs it up again nor clears any shortcuts.
        setAsideUnreadableCommands(stored, "wrote the default commands");
    }
    const auto& commands = defaultCommands();
    saveCommands(commands);
    // Runs after the save and sets shortcuts only for default shorthands whose command has none
    // yet.
    applyDefaultShortcuts(commands);
    return commands;
}

std::vector<UserCommand> SettingsStore::storedCommandsOrNone() const {
    // Absent and unreadable data both give an empty list, since commands stays empty in those
    // states.
    return storedCommands().commands;
}

std::optional<std::string> SettingsStore::resolveCommand(const std::string& typed) {
    // The typed text is trimmed and lower-cased, so " ENG " matches a command "eng". Blank input
    // matches nothing.
    std::string query = lowercased(DezodiduvOdar::trimmedText(typed));
    if (query.empty()) {
        return std::nullopt;
    }
    // Goes through loadCommands(), so resolving may write the default commands when none are
    // stored. The first match wins.
    for (const auto& command : loadCommands()) {
        if (lowercased(command.command) == query) {
            return command.instruction;
        }
    }
    return std::nullopt;
}

void SettingsStore::saveCommands(const std::vector<UserCommand>& commands) {
    // The previous list is read before the write so that the shortcuts of removed commands can be
    // found. An unreadable previous list has no commands, so none are cleared for it.
    StoredCommands previous = storedCommands();
    if (previous.state == StoredCommands::State::unreadable) {
        setAsideUnreadableCommands(previous, "saved the new list");
    }
    std::string encoded = encodeUserCommands(commands);
    services_.defaults->setData(SettingsKeys::userCommands,
                                Platform::UserDefaults::Data(encoded.begin(), encoded.end()));
    for (const auto& old : previous.commands) {
        // Commands are matched by id, not by shorthand: a renamed command keeps its shortcut,
        // while one that is no longer in the list loses it.
        bool kept = std::any_of(commands.begin(), commands.end(),
                                [&](const UserCommand& c) { return c.id == old.id; });
        if (!kept) {
            services_.shortcuts->clearShortcut(old.shortcutName());
        }
    }
    // Posted only after the new list and the shortcut changes are in place.
    NotificationCenter::shared().postUserCommandsDidChange();
}

void SettingsStore::applyDefaultShortcuts(const std::vector<UserCommand>& commands) {
    const auto& defaults = defaultCommandShortcuts();
    for (const auto& command : commands) {
        // The shorthand is trimmed and lower-cased before the lookup, so a command " Gram " gets
        // Ctrl+Alt+G.
        auto found = defaults.find(lowercased(DezodiduvOdar::trimmedText(command.command)));
        if (found == defaults.end()) {
            continue;
        }
        // A shortcut the command already has is never overwritten.
        if (!services_.shortcuts->shortcut(command.shortcutName())) {
            services_.shortcuts->setShortcut(command.shortcutName(), found->second);
        }
    }
}

} // namespace Vellicor
