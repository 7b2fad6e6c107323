#pragma once

#include "DezodiduvOdar/KeychainStore.h"
#include "DezodiduvOdar/SerialQueue.h"
#include "Platform/Secrets/SecretStore.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace DezodiduvOdar {

// The secret-store items of one service, kept in memory so that the GUI thread never waits:
// only the cache's worker touches the store, in the order things were asked of it. A thread that
// may wait (callerMayWait()) reads what the store says now, for at most the time the store call
// running on the worker may take; the GUI thread reads memory at once. None means the store's
// answer that there is no item (or nothing known yet); a store that fails or does not answer
// leaves the last value known in use, and memory never goes back behind the last write.
//
// A write counts once the store took it: while it waits for the store (an unlock prompt is open)
// or after the store refused it, reads answer none and tell silence, and lastWrite() says which;
// only a removal asked by removeAndWait() leaves the item it removes counting until then.
// A store that refused (a dismissed unlock prompt is the user's answer) is not asked again until
// the user acts again (noteUserAction(), or a new write): calls queued meanwhile do not reach it.
class KeychainCache {
public:
    static constexpr std::chrono::milliseconds storeAnswerWait{5000};
    // How long a thread that must know whether a write was taken (the sign-in) waits for it: a
    // user may be typing the keyring's password meanwhile.
    static constexpr std::chrono::milliseconds storeWriteWait{60000};

    // The last write of an account, as the store answered it.
    enum class WriteState {
        settled, // no write, or the store took the last one
        pending, // the store has not answered the last write yet
        refused, // the store did not take the last write
    };
    struct LastWrite {
        WriteState state = WriteState::settled;
        std::optional<std::string> value; // what the last write asked for (none: a removal)
    };
    // What became of one write, whatever was asked after it.
    enum class WriteOutcome {
        taken,      // the store holds what the write asked for
        refused,    // the store did not take it, or was not asked (it refused since the user last acted)
        replaced,   // a newer write of the account came before this one reached the store
        unanswered, // no answer within Options::writeWait, or a caller that may not wait
    };

    // Notes whether a read the creating thread makes (of any cache) while it lives finds the
    // store silent for its account. Threads reading at the same time never change what it notes,
    // so the silence told is that of the keys this thread's request needed. Watches nest; each
    // lives on the stack of one thread.
    class SilenceWatch {
    public:
        SilenceWatch();
        ~SilenceWatch();
        SilenceWatch(const SilenceWatch&) = delete;
        SilenceWatch& operator=(const SilenceWatch&) = delete;

        bool heard() const { return heard_; }

    private:
        friend class KeychainCache;
        SilenceWatch* outer_;
        bool heard_ = false;
    };

    // What tests change.
    struct Options {
        // How long the store may take over one call before readers stop waiting for it.
        std::chrono::milliseconds answerWait = storeAnswerWait;
        // Empty: the steady clock.
        std::function<std::chrono::steady_clock::time_point()> now;
        // Runs on the writer's thread as soon as memory shows a save or remove and other threads
        // may read it, before the write does anything else.
        std::function<void(const std::string& account)> afterWrite;
        // How long saveAndWait() waits for the store.
        std::chrono::milliseconds writeWait = storeWriteWait;
        // Runs on a reader's thread, under the cache's lock, once the read has joined a load on
        // its way and is about to wait for it: that load's answer is then the read's.
        std::function<void(const std::string& account)> readerWaits;
    };
    // Told on the worker after a write of the account was answered (taken or refused).
    using WriteObserver = std::function<void(const std::string& account)>;

    KeychainCache(std::string service, Platform::SecretStore& secretStore,
                  std::function<bool()> callerMayWait, AILogger& logger = NoOpLogger::shared());
    KeychainCache(std::string service, Platform::SecretStore& secretStore,
                  std::function<bool()> callerMayWait, AILogger& logger, Options options);
    KeychainCache(const KeychainCache&) = delete;
    KeychainCache& operator=(const KeychainCache&) = delete;

    // Starts loading the accounts that have neither an answer nor a load on the way. Returns at
    // once.
    void preload(const std::vector<std::string>& accounts);

    // Tells the thread's SilenceWatch when the store's last word for the account is that it failed
    // or did not answer in time (the value known, if any, is what serves).
    std::optional<std::string> read(const std::string& account);
    // Whether the calling thread may wait for the store (false on the GUI thread).
    bool callerMayWait() const;
    // Whether memory holds the store's last answer for the account (present or absent) or a
    // later write, with no load of it still waiting for the store: not before the first answer,
    // not while a reader's load runs, not after a failed one.
    bool isKnown(const std::string& account);
    // Both apply to memory at once and persist on the worker. A write is the user's act: a store
    // that refused is asked again.
    void save(const std::string& account, const std::string& value);
    void remove(const std::string& account);
    // Saves, then (where the caller may wait) waits at most Options::writeWait for the store's
    // answer to this write.
    WriteOutcome saveAndWait(const std::string& account, const std::string& value);
    // Removes as a Disconnect does, and waits as saveAndWait() does. Unlike remove(), the item
    // counts until the store has removed it: while an unlock prompt is open, or after the store
    // refused, reads answer what the store holds.
    WriteOutcome removeAndWait(const std::string& account);
    LastWrite lastWrite(const std::string& account);
    // The user acted (an edit, a Return in the panel, a window opened, a tab chosen): a store that
    // refused may be asked once more.
    void noteUserAction();

    // Observers run on the worker, one at a time; removing one waits for a call of it to end.
    std::uint64_t addWriteObserver(WriteObserver observer);
    void removeWriteObserver(std::uint64_t id);

    // Waits until the worker has run everything asked of it so far (tests, shutdown).
    bool waitUntilIdle(std::chrono::milliseconds timeout);
    const std::string& service() const { return service_; }

private:
    struct Entry {
        std::optional<std::string> value;       // the store's last answer or the last write; kept on failure
        bool answered = false;                  // value is that answer or write (not before the first load
                                                // answered, not after a failed one)
        WriteState write = WriteState::settled; // refused: the store still holds an older item
        std::optional<std::string> written;     // what the last write asked for
        bool keepsItem = false;                 // the last write is a removal that counts once made
        bool silent = false;                    // the last load failed or a reader stopped waiting for it,
                                                // with no answer or write since
        std::uint64_t writes = 0;               // writes asked for so far
        std::uint64_t queued = 0;               // number of the last load asked for
        std::uint64_t settled = 0;              // number of the last load that ended
        // The outcomes of the writes a caller waits for, by number; none until answered.
        std::map<std::uint64_t, std::optional<WriteOutcome>> awaited;
        bool loading() const { return settled < queued; }
    };
    struct Load {
        std::string account;
        std::uint64_t number;
        std::uint64_t writesBefore; // a write after this makes the load's answer the older one
    };

    // Queues a load unless one is on its way; the number of the load that will answer. mutex_ held.
    std::uint64_t askStore(const std::string& account, Entry& entry);
    void load(const Load& next);
    void settle(const Load& load, const Platform::SecretReadResult& result);
    // How a write is asked for: whether its caller waits for its outcome, and whether a removal
    // leaves the item counting until the store made it.
    struct Asked {
        bool awaited = false;
        bool keepsItem = false;
    };
    std::uint64_t write(const std::string& account, std::optional<std::string> value, Asked asked);
    WriteOutcome await(const std::string& account, std::uint64_t number);
    static void answer(Entry& entry, std::uint64_t number, WriteOutcome outcome); // mutex_ held
    void persist(const std::string& account, std::uint64_t number, const std::optional<std::string>& value);
    void tellWriteObservers(const std::string& account);
    void noteProblem(const std::string& reason, const std::string& line); // mutex_ held
    static void tellSilence();                                            // to the calling thread's watches
    static std::optional<std::string> counted(const Entry& entry);        // what a read answers; mutex_ held
    std::chrono::steady_clock::time_point now() const;
    void beginStoreCall();                          // on the worker, before each store call
    void endStoreCall();                            // mutex_ held
    static std::string standIn(const Entry& entry); // what serves while the store is silent, for the log

    std::string service_;
    Platform::SecretStore* secretStore_;
    KeychainStore writer_;
    std::function<bool()> callerMayWait_;
    AILogger* logger_;
    Options options_;
    std::string lastProblem_; // the last reason logged, so a store that stays away is one line
    std::optional<std::chrono::steady_clock::time_point> callStarted_; // of the store call running now
    std::chrono::steady_clock::time_point lastCallEnded_;
    std::mutex mutex_;
    std::condition_variable loaded_;
    std::map<std::string, Entry> entries_;
    bool refusedSinceAction_ = false; // the store refused a call: none until the user acts again
    std::condition_variable written_;
    std::mutex observersMutex_;
    std::map<std::uint64_t, WriteObserver> observers_;
    std::uint64_t nextObserver_ = 1;
    SerialQueue worker_; // last: drained before the rest goes
};

} // namespace DezodiduvOdar
