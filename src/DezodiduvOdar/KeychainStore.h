#pragma once

#include "DezodiduvOdar/AILogger.h"
#include "Platform/Secrets/SecretStore.h"

#include <optional>
#include <string>

namespace DezodiduvOdar {

// Short secrets of the user (API keys, the account session's JSON) as UTF-8 text in the desktop
// secret store, one item per account under one service name. It never throws: a read answers
// none on any problem, writes report failures to the logger only. The value is never logged.
//
// Every call goes to the secret store synchronously and may block for seconds when the service
// hangs or asks to unlock: call it from a worker thread, never from the GUI thread.
class KeychainStore {
public:
    KeychainStore(std::string service, AILogger& logger, Platform::SecretStore& secretStore);
    // Over the desktop's Secret Service.
    KeychainStore(std::string service, AILogger& logger);

    std::optional<std::string> read(const std::string& account) const;
    // True when the store holds the value afterwards.
    bool save(const std::string& account, const std::string& value) const;
    // True when the store holds no such item afterwards.
    bool remove(const std::string& account) const;

    const std::string& service() const { return service_; }

private:
    void logFailure(const char* operation, const std::string& account,
                    const Platform::SecretStoreStatus& status) const;

    std::string service_;
    AILogger* logger_;
    Platform::SecretStore* secretStore_;
};

} // namespace DezodiduvOdar
