#pragma once

#include "DezodiduvOdar/AILogger.h"
#include "DezodiduvOdar/AIProviderRegistry.h"
#include "DezodiduvOdar/AIRequestTypes.h"
#include "DezodiduvOdar/KeychainCache.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusAuthConfiguration.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusAuthSession.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Shortcuts/ShortcutStore.h"
#include "Vellicor/Settings/SettingsKeys.h"
#include "Vellicor/Settings/UserCommand.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Vellicor {

// The configuration of one request.
struct AppConfig {
    std::string providerID;
    std::string apiKey; // "oauth-session" for the account provider, whose adapter signs in itself
    std::string model;
    std::optional<DezodiduvOdar::ThinkingLevel> thinkingLevel;

    friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

// A request's configuration, and whether its absence may only mean that nothing could be read.
struct ConfigLookup {
    std::optional<AppConfig> config;
    // None was found while the secret store failed or did not answer for a key or session this
    // lookup needed (it may be locked). Other threads' reads never change it.
    bool secretStoreSilent = false;
};

// The providers with a valid configuration, and whether the secret store was silent for one
// whose key or session it was asked for.
struct ProviderConfigurations {
    std::set<std::string> configured;
    bool secretStoreSilent = false;
};

// Reads the stored account session from the key cache and decodes it; none on any problem.
class CachedSessionSource final : public DezodiduvOdar::OpenAIProPlusStoredSessionSource {
public:
    explicit CachedSessionSource(std::shared_ptr<DezodiduvOdar::KeychainCache> keychain);
    std::optional<DezodiduvOdar::OpenAIProPlusAuthSession> storedSession() override;

private:
    std::shared_ptr<DezodiduvOdar::KeychainCache> keychain_;
};

// The application's persistent settings: the user defaults, the API keys and the account
// session in the secret store, and the saved commands with their shortcuts. A cheap object:
// make one wherever needed; every instance shares the same stored data, and nothing it
// answers is cached per instance. No operation throws or reports an error: absence is the only
// signal, and a lookup's secretStoreSilent tells whether it came from the secret store's silence.
//
// Secrets go through the process-wide KeychainCache: preload() at start-up fills memory for the
// GUI thread, which reads from it without waiting; a worker's read asks the secret store again
// and uses what it holds now (a key replaced or removed by another program meanwhile). Writes
// reach the secret store in order on the cache's worker.
class SettingsStore {
public:
    struct Services {
        std::shared_ptr<Platform::UserDefaults> defaults;
        std::shared_ptr<DezodiduvOdar::KeychainCache> keychain;
        std::shared_ptr<Platform::ShortcutStore> shortcuts;
        std::shared_ptr<DezodiduvOdar::OpenAIProPlusStoredSessionSource> openAIProPlusAuth;
        const DezodiduvOdar::AIProviderRegistry* registry = nullptr; // null: the shared registry
        DezodiduvOdar::AILogger* logger = nullptr;                   // null: the file logger
    };

    static constexpr const char* oauthSessionMarker = "oauth-session";
    // What the user is told when no provider could be used because the secret store was silent.
    static constexpr const char* secretStoreSilentMessage =
        "The secret store did not answer; it may be locked.";

    // Over the process-wide services (built on first use: the settings file, the Secret Service
    // under the application id, shortcuts kept in the user defaults).
    SettingsStore();
    explicit SettingsStore(Services services);

    static Services sharedServices();
    // Replaces the process-wide services (start-up wiring, tests). Missing members are built.
    static void setSharedServices(Services services);
    // Starts loading every provider account and the session account on the key worker.
    static void preload();
    // Waits, at most the timeout, until queued secret writes reached the store (at quit).
    static bool waitForPendingSecretWrites(std::chrono::milliseconds timeout);

    // The user's launch-at-login choice (on until changed).
    bool launchAtLoginEnabled() const;
    void setLaunchAtLoginEnabled(bool enabled);

    const DezodiduvOdar::AIProvider& currentProvider() const;
    std::string model(const DezodiduvOdar::AIProvider& provider) const;
    std::optional<DezodiduvOdar::ThinkingLevel> thinkingLevel(const DezodiduvOdar::AIProvider& provider,
                                                              const std::string& model) const;
    void saveThinkingLevel(DezodiduvOdar::ThinkingLevel level, const DezodiduvOdar::AIProvider& provider,
                           const std::string& model);
    // Counts a key once the secret store took it: none while its last write waits for the store
    // or after the store refused it (see lastKeyWrite()).
    std::optional<std::string> readApiKey(const DezodiduvOdar::AIProvider& provider);
    void saveApiKey(const std::string& key, const DezodiduvOdar::AIProvider& provider);
    // The last write of the provider's key (of the session for the account provider), from memory.
    DezodiduvOdar::KeychainCache::LastWrite lastKeyWrite(const DezodiduvOdar::AIProvider& provider) const;
    // The user acted (an edit, a Return in the panel, a window opened, a tab chosen): a secret
    // store that refused, such as a dismissed unlock prompt, may be asked once more.
    void noteUserAction();
    const std::shared_ptr<DezodiduvOdar::KeychainCache>& keychain() const { return services_.keychain; }
    bool hasValidConfig(const DezodiduvOdar::AIProvider& provider);
    std::optional<AppConfig> loadConfig(const DezodiduvOdar::AIProvider& provider);
    // The current provider's configuration, else the first configured other provider in display
    // order, which then becomes current. On a worker every key and the session are read from the
    // secret store again; on the GUI thread this answers from memory and never changes the
    // current provider.
    ConfigLookup loadConfig();
    // hasValidConfig over every provider of the registry, in one pass.
    ProviderConfigurations configuredProviders();

    // The account sign-in's configuration from the three keys above.
    static DezodiduvOdar::OpenAIProPlusAuthConfiguration
    openAIProPlusAuthConfiguration(const Platform::UserDefaults& defaults);

    // The stored commands; when none are stored, the default commands are written first and get
    // their default shortcuts.
    std::vector<UserCommand> loadCommands();
    // The stored commands as they are, writing nothing: none when none are stored or they
    // cannot be read.
    std::vector<UserCommand> storedCommandsOrNone() const;
    // The instruction of the first command whose shorthand matches the typed text (trimmed,
    // compared in lower case).
    std::optional<std::string> resolveCommand(const std::string& typed);
    // Writes the list, clears the shortcuts of commands no longer in it and posts
    // userCommandsDidChange.
    void saveCommands(const std::vector<UserCommand>& commands);

    // "eng" (translate to English, show) and "gram" (fix grammar, replace); ids fixed per process.
    static const std::vector<UserCommand>& defaultCommands();
    // By shorthand: "eng" Ctrl+Alt+E, "gram" Ctrl+Alt+G.
    static const std::map<std::string, Platform::KeyboardShortcut>& defaultCommandShortcuts();

    Platform::UserDefaults& defaults() const { return *services_.defaults; }
    Platform::ShortcutStore& shortcuts() const { return *services_.shortcuts; }
    const DezodiduvOdar::AIProviderRegistry& registry() const { return *services_.registry; }

private:
    struct StoredCommands {
        enum class State { absent, unreadable, readable } state = State::absent;
        std::vector<UserCommand> commands;
        std::string reason; // why unreadable
    };

    StoredCommands storedCommands() const;
    void setAsideUnreadableCommands(const StoredCommands& stored, const std::string& consequence);
    void applyDefaultShortcuts(const std::vector<UserCommand>& commands);
    std::optional<AppConfig> configFor(const DezodiduvOdar::AIProvider& provider);
    std::optional<AppConfig> configFromCurrentOrOther();

    Services services_;
};

} // namespace Vellicor
