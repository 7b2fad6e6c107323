#pragma once

#include "DezodiduvOdar/AILogger.h"
#include "DezodiduvOdar/KeychainCache.h"
#include "Platform/Secrets/SecretStore.h"

#include <memory>
#include <optional>
#include <string>

namespace DezodiduvOdar {

// Where the sign-in manager keeps the account session's JSON text. Used from any thread; the
// logger given with each call is the manager's current one.
class OpenAIProPlusSessionStore {
public:
    virtual ~OpenAIProPlusSessionStore() = default;
    // None when nothing is stored or it can't be read (failures are logged here).
    virtual std::optional<std::string> read(AILogger& logger) = 0;
    // False when the text could not be stored (logged here).
    virtual bool save(const std::string& text, AILogger& logger) = 0;
    // False when the store did not remove the item (logged here): it still holds the session.
    virtual bool remove(AILogger& logger) = 0;
};

// The secret-store item (service, "openai_pro_plus_oauth_session"), read and written directly:
// calls block while the store does, so they belong on worker threads.
class SecretStoreSessionStore final : public OpenAIProPlusSessionStore {
public:
    SecretStoreSessionStore(std::string service, Platform::SecretStore& secretStore);

    std::optional<std::string> read(AILogger& logger) override;
    bool save(const std::string& text, AILogger& logger) override;
    bool remove(AILogger& logger) override;

private:
    std::string service_;
    Platform::SecretStore& secretStore_;
};

// The same item through the process's key cache, so the GUI thread reads it without waiting. The
// cache persists in order on its worker and logs failed writes; a save or removal waits for the
// store's answer (on a thread that may wait). A session the store did not take counts as none; one
// it has not removed still counts.
class KeychainCacheSessionStore final : public OpenAIProPlusSessionStore {
public:
    explicit KeychainCacheSessionStore(std::shared_ptr<KeychainCache> cache);

    std::optional<std::string> read(AILogger& logger) override;
    bool save(const std::string& text, AILogger& logger) override;
    bool remove(AILogger& logger) override;

private:
    std::shared_ptr<KeychainCache> cache_;
};

} // namespace DezodiduvOdar
