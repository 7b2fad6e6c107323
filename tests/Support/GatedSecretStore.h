#pragma once

#include "Platform/Secrets/InMemorySecretStore.h"

#include <condition_variable>
#include <mutex>

namespace TestSupport {

// An in-memory secret store whose reads wait while the gate is closed, like a Secret Service that
// hangs. Writes pass through at once, unless holdWrites() keeps them waiting too (an unlock
// prompt that is open); every call is counted.
class GatedSecretStore final : public Platform::SecretStore {
public:
    Platform::InMemorySecretStore& items() { return items_; }

    void close();
    void open();
    // True once a read is waiting at the closed gate.
    bool waitForBlockedRead(std::chrono::milliseconds timeout);
    int readCount() const;
    // Writes (update, add, remove) wait from now until releaseWrites().
    void holdWrites();
    void releaseWrites();
    bool waitForBlockedWrite(std::chrono::milliseconds timeout);
    int writeCount() const;

    Platform::SecretReadResult read(std::string_view service, std::string_view account) override;
    Platform::SecretStoreStatus update(std::string_view service, std::string_view account,
                                       const std::vector<std::uint8_t>& data) override {
        passWriteGate();
        return items_.update(service, account, data);
    }
    Platform::SecretStoreStatus add(std::string_view service, std::string_view account,
                                    const std::vector<std::uint8_t>& data) override {
        return items_.add(service, account, data); // after update, which passed the gate
    }
    Platform::SecretStoreStatus remove(std::string_view service, std::string_view account) override {
        passWriteGate();
        return items_.remove(service, account);
    }

private:
    void passWriteGate();

    Platform::InMemorySecretStore items_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    bool writesHeld_ = false;
    int blocked_ = 0;
    int blockedWrites_ = 0;
    int reads_ = 0;
    int writes_ = 0;
};

} // namespace TestSupport
