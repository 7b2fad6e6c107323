#pragma once

#include "DezodiduvOdar/KeychainStore.h"
#include "DezodiduvOdar/SerialQueue.h"
#include "Platform/Secrets/SecretStore.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace DezodiduvOdar {

// The secret-store items of one service, held in memory so that reads never block the GUI
// thread. The secret store is only touched on one worker: loads, saves and deletes run there in
// the order they were asked for. Failed writes are logged (the value stays in memory for the
// process); a failed load is logged once for each new reason, never with a value.
//
// What a read sees:
// - an account holding a value (written in this process or loaded): that value, at once, on any
//   thread;
// - an account without a value (not loaded yet, absent at the last load, removed, or a failed
//   load): the store is asked again, since another program may have stored the item or the
//   keyring may have been unlocked meanwhile. A thread that may wait (callerMayWait() true: any
//   worker) waits for that answer, at most storeAnswerWait (a hung Secret Service or an unlock
//   prompt nobody answers must not hold a request forever); a thread that may not (the GUI
//   thread) gets none at once. Either way the load goes on so that a later read finds the value.
// A load never overrides a value written while it ran; reads of one account share one load.
class KeychainCache {
public:
    static constexpr std::chrono::milliseconds storeAnswerWait{5000};

    KeychainCache(std::string service, Platform::SecretStore& secretStore,
                  std::function<bool()> callerMayWait, AILogger& logger = NoOpLogger::shared());
    KeychainCache(const KeychainCache&) = delete;
    KeychainCache& operator=(const KeychainCache&) = delete;

    // Starts loading the accounts that are neither loaded nor loading, in one task on the
    // worker. Returns at once.
    void preload(const std::vector<std::string>& accounts);

    std::optional<std::string> read(const std::string& account);
    // Whether the calling thread may wait for the store (false on the GUI thread).
    bool callerMayWait() const;
    // Whether the store's answer for the account is known (loaded or written, present or absent),
    // as opposed to not asked yet, being asked, or failed.
    bool isKnown(const std::string& account);
    // Both apply to memory at once and persist on the worker.
    void save(const std::string& account, const std::string& value);
    void remove(const std::string& account);

    // Waits until the worker has run everything asked of it so far (tests, shutdown).
    bool waitUntilIdle(std::chrono::milliseconds timeout);
    const std::string& service() const { return service_; }

private:
    enum class State { unloaded, loading, known };
    struct Entry {
        State state = State::unloaded;
        std::optional<std::string> value;
    };

    void load(const std::vector<std::string>& accounts);
    void settle(const std::string& account, const Platform::SecretReadResult& result);
    void write(const std::string& account, std::optional<std::string> value);
    void noteProblem(const std::string& reason, const std::string& line); // mutex_ held

    std::string service_;
    Platform::SecretStore* secretStore_;
    KeychainStore writer_;
    std::function<bool()> callerMayWait_;
    AILogger* logger_;
    std::string lastProblem_; // the last reason logged, so a store that stays away is one line
    std::mutex mutex_;
    std::condition_variable loaded_;
    std::map<std::string, Entry> entries_;
    SerialQueue worker_; // last: drained before the rest goes
};

} // namespace DezodiduvOdar
