#pragma once

#include "DezodiduvOdar/KeychainCache.h"
#include "Platform/Defaults/InMemoryUserDefaults.h"
#include "Platform/Shortcuts/InMemoryShortcutStore.h"
#include "Support/GatedSecretStore.h"
#include "Support/RecordingLogger.h"
#include "Vellicor/Settings/SettingsStore.h"

#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace TestSupport {

// A settings store over in-memory user defaults, secrets and shortcuts, with a recording logger.
// Every thread may wait for secrets here unless guiThread is set, which makes reads on the thread
// that made the settings answer like the GUI thread does. The secret store can be held shut
// (secrets.close()) like a Secret Service that hangs.
class TestSettings {
public:
    explicit TestSettings(const DezodiduvOdar::AIProviderRegistry* registry = nullptr);
    TestSettings(const TestSettings&) = delete;
    TestSettings& operator=(const TestSettings&) = delete;

    Vellicor::SettingsStore store() const;
    Vellicor::SettingsStore::Services services() const;

    // Straight into the secret store, as a previous run or another program (secret-tool) leaves
    // it: added, or replacing the item there.
    void putSecret(const std::string& account, const std::string& value);
    // Straight out of the secret store, as secret-tool clear does.
    void removeSecret(const std::string& account);
    // What the secret store holds once queued writes have run.
    std::optional<std::string> storedSecret(const std::string& account);

    std::shared_ptr<Platform::InMemoryUserDefaults> defaults =
        std::make_shared<Platform::InMemoryUserDefaults>();
    GatedSecretStore secrets;
    std::shared_ptr<DezodiduvOdar::KeychainCache> keychain;
    std::shared_ptr<Platform::InMemoryShortcutStore> shortcuts =
        std::make_shared<Platform::InMemoryShortcutStore>();
    mutable RecordingLogger logger;
    bool guiThread = false;

private:
    const DezodiduvOdar::AIProviderRegistry* registry_;
    std::thread::id creatorThread_ = std::this_thread::get_id();
};

inline constexpr const char* testKeychainService = "com.vellicor.Vellicor";

// An account session as the sign-in stores it (refresh token "rt", account "acct"); expiresAt in
// seconds since the epoch.
std::string accountSessionJSON(double expiresAt, const std::string& accessToken = "at",
                               std::optional<std::string> email = std::nullopt);

// Configures the process-wide model catalog from the shipped file once.
void useShippedCatalog();

} // namespace TestSupport
