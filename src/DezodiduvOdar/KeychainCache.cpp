#include "DezodiduvOdar/KeychainCache.h"

#include "DezodiduvOdar/TextUtilities.h"

#include <algorithm>

namespace DezodiduvOdar {

using Platform::SecretStoreStatus;

namespace {

thread_local KeychainCache::SilenceWatch* innermostWatch = nullptr;

} // namespace

KeychainCache::SilenceWatch::SilenceWatch() : outer_(innermostWatch) {
    innermostWatch = this;
}

KeychainCache::SilenceWatch::~SilenceWatch() {
    innermostWatch = outer_;
}

void KeychainCache::tellSilence() {
    for (SilenceWatch* watch = innermostWatch; watch; watch = watch->outer_) {
        watch->heard_ = true;
    }
}

KeychainCache::KeychainCache(std::string service, Platform::SecretStore& secretStore,
                             std::function<bool()> callerMayWait, AILogger& logger)
    : KeychainCache(std::move(service), secretStore, std::move(callerMayWait), logger, Options()) {}

KeychainCache::KeychainCache(std::string service, Platform::SecretStore& secretStore,
                             std::function<bool()> callerMayWait, AILogger& logger, Options options)
    : service_(std::move(service)), secretStore_(&secretStore), writer_(service_, logger, secretStore),
      callerMayWait_(std::move(callerMayWait)), logger_(&logger), options_(std::move(options)),
      worker_("vellicor-keys") {}

std::uint64_t KeychainCache::askStore(const std::string& account, Entry& entry) {
    if (refusedSinceAction_ && !entry.loading()) {
        entry.silent = true; // not asked: what memory holds may be out of date
        return entry.queued;
    }
    if (!entry.loading()) {
        Load next{account, ++entry.queued, entry.writes};
        worker_.async([this, next] { load(next); });
    }
    return entry.queued;
}

void KeychainCache::preload(const std::vector<std::string>& accounts) {
    std::lock_guard lock(mutex_);
    for (const auto& account : accounts) {
        Entry& entry = entries_[account];
        if (!entry.answered) {
            askStore(account, entry);
        }
    }
}

std::optional<std::string> KeychainCache::read(const std::string& account) {
    bool mayWait = callerMayWait();
    std::unique_lock lock(mutex_);
    Entry& entry = entries_[account];
    if (!mayWait || worker_.isCurrent()) {
        if (!entry.value && entry.write == WriteState::settled) {
            // Nothing in memory is never the final word: another program may have stored the
            // item, or the keyring may have been unlocked, since the store last answered.
            askStore(account, entry);
        }
        return counted(entry);
    }
    // A thread that may wait uses what the store says now; a load on its way that has not
    // answered yet serves this read too.
    const std::uint64_t awaited = askStore(account, entry);
    const std::uint64_t writes = entry.writes;
    const auto asked = now();
    if (options_.readerWaits && entry.settled < awaited) {
        options_.readerWaits(account);
    }
    // A write meanwhile answers too: memory then holds the newest value.
    while (entry.settled < awaited && entry.writes == writes) {
        // The worker is serial: a read queued behind a call that has had its time cannot be
        // answered sooner, so readers share that call's wait instead of each starting one.
        const auto since = callStarted_ ? *callStarted_ : std::max(asked, lastCallEnded_);
        const auto left = since + options_.answerWait - now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            entry.silent = true;
            noteProblem("no answer", "Keychain did not answer for service=" + service_ + " account=" +
                                         account + " within " + std::to_string(options_.answerWait.count()) +
                                         " ms; " + standIn(entry) + ".");
            break;
        }
        loaded_.wait_for(lock, left);
    }
    // After a failure or without an answer, what memory holds: silence is no answer that the item
    // is gone.
    return counted(entry);
}

std::optional<std::string> KeychainCache::counted(const Entry& entry) {
    // A write the store has not taken is no value yet, and the older item must not come back;
    // except under a removal that counts once made, where the store still holds that item.
    const bool counts = entry.write == WriteState::settled || entry.keepsItem;
    if (entry.silent || !counts) {
        tellSilence();
    }
    return counts ? entry.value : std::nullopt;
}

bool KeychainCache::callerMayWait() const {
    return !callerMayWait_ || callerMayWait_();
}

bool KeychainCache::isKnown(const std::string& account) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(account);
    return found != entries_.end() && found->second.answered && !found->second.loading() &&
           found->second.write == WriteState::settled;
}

void KeychainCache::save(const std::string& account, const std::string& value) {
    write(account, value, Asked());
}

void KeychainCache::remove(const std::string& account) {
    write(account, std::nullopt, Asked());
}

KeychainCache::WriteOutcome KeychainCache::saveAndWait(const std::string& account, const std::string& value) {
    return await(account, write(account, value, {.awaited = true}));
}

KeychainCache::WriteOutcome KeychainCache::removeAndWait(const std::string& account) {
    return await(account, write(account, std::nullopt, {.awaited = true, .keepsItem = true}));
}

KeychainCache::WriteOutcome KeychainCache::await(const std::string& account, std::uint64_t number) {
    std::unique_lock lock(mutex_);
    Entry& entry = entries_[account];
    // The write's own outcome, not the account's latest state: a write queued behind this one
    // (a Disconnect behind a refreshed session) says nothing about whether the store took it.
    std::optional<WriteOutcome>& outcome = entry.awaited[number];
    if (callerMayWait() && !worker_.isCurrent()) {
        written_.wait_for(lock, options_.writeWait, [&] { return outcome.has_value(); });
    }
    const WriteOutcome told = outcome.value_or(WriteOutcome::unanswered);
    entry.awaited.erase(number);
    return told;
}

void KeychainCache::answer(Entry& entry, std::uint64_t number, WriteOutcome outcome) {
    if (auto awaited = entry.awaited.find(number); awaited != entry.awaited.end()) {
        awaited->second = outcome;
    }
}

KeychainCache::LastWrite KeychainCache::lastWrite(const std::string& account) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(account);
    if (found == entries_.end()) {
        return {};
    }
    return {found->second.write, found->second.written};
}

void KeychainCache::noteUserAction() {
    std::lock_guard lock(mutex_);
    refusedSinceAction_ = false;
}

std::uint64_t KeychainCache::addWriteObserver(WriteObserver observer) {
    std::lock_guard lock(observersMutex_);
    const std::uint64_t id = nextObserver_++;
    observers_[id] = std::move(observer);
    return id;
}

void KeychainCache::removeWriteObserver(std::uint64_t id) {
    std::lock_guard lock(observersMutex_);
    observers_.erase(id);
}

void KeychainCache::tellWriteObservers(const std::string& account) {
    std::lock_guard lock(observersMutex_);
    for (const auto& [id, observer] : observers_) {
        observer(account);
    }
}

std::uint64_t KeychainCache::write(const std::string& account, std::optional<std::string> value,
                                   Asked asked) {
    std::uint64_t number = 0;
    {
        std::lock_guard lock(mutex_);
        refusedSinceAction_ = false; // a write is the user's act
        Entry& entry = entries_[account];
        entry.write = WriteState::pending;
        entry.written = value;
        entry.keepsItem = asked.keepsItem && !value;
        entry.silent = false;
        number = ++entry.writes;
        if (asked.awaited) {
            entry.awaited[number]; // before the worker can answer it
        }
        // Queued with memory changed under one lock: a load asked after this write runs after it,
        // so it cannot read the older item and settle it over the write.
        worker_.async([this, account, number, value = std::move(value)] { persist(account, number, value); });
    }
    // Other threads read the new state from here on: whatever they ask the store now must come
    // after the write, which is why it was queued under the lock.
    if (options_.afterWrite) {
        options_.afterWrite(account);
    }
    loaded_.notify_all();
    return number;
}

void KeychainCache::persist(const std::string& account, std::uint64_t number,
                            const std::optional<std::string>& value) {
    bool tried = false;
    bool stored = false;
    {
        std::unique_lock lock(mutex_);
        Entry& entry = entries_[account];
        if (entry.writes != number) {
            // A newer write of the account follows and says what the store is to hold.
            answer(entry, number, WriteOutcome::replaced);
            lock.unlock();
            written_.notify_all();
            return;
        }
        if (!refusedSinceAction_) {
            tried = true;
            lock.unlock();
            beginStoreCall();
            stored = value ? writer_.save(account, *value) : writer_.remove(account);
            lock.lock();
            endStoreCall();
        }
        if (tried && !stored) {
            refusedSinceAction_ = true; // asked again only once the user acts again
        }
        Entry& now = entries_[account];
        answer(now, number, stored ? WriteOutcome::taken : WriteOutcome::refused);
        if (stored) {
            // The store holds exactly this now, also when a newer write follows: a removal behind
            // it that the store refuses leaves this item, not the older one, in the store.
            now.value = value;
            now.answered = true;
        }
        if (now.writes == number) {
            now.write = stored ? WriteState::settled : WriteState::refused;
            if (stored) {
                now.silent = false; // it counts, and the older item is gone
            }
        }
    }
    if (!tried) {
        logger_->error("Keychain write for service=" + service_ + " account=" + account +
                       " not tried: the store refused a call since the user last acted.");
    }
    loaded_.notify_all(); // readers behind this call wait for the next one now
    written_.notify_all();
    tellWriteObservers(account);
}

void KeychainCache::load(const Load& next) {
    {
        std::lock_guard lock(mutex_);
        if (refusedSinceAction_) {
            // The store refused meanwhile (a dismissed unlock prompt): not asked again until the
            // user acts again; memory serves.
            Entry& entry = entries_[next.account];
            entry.settled = std::max(entry.settled, next.number);
            entry.silent = true;
            entry.answered = false;
            loaded_.notify_all();
            return;
        }
    }
    beginStoreCall();
    auto result = secretStore_->read(service_, next.account);
    settle(next, result);
    loaded_.notify_all();
}

void KeychainCache::settle(const Load& load, const Platform::SecretReadResult& result) {
    std::lock_guard lock(mutex_);
    endStoreCall();
    Entry& entry = entries_[load.account];
    entry.settled = std::max(entry.settled, load.number);
    if (result.status.kind == SecretStoreStatus::Kind::failure) {
        refusedSinceAction_ = true; // asked again only once the user acts again
    }
    if (entry.write == WriteState::refused || entry.writes != load.writesBefore) {
        return; // memory holds a write newer than what the store said
    }
    switch (result.status.kind) {
    case SecretStoreStatus::Kind::success:
        entry.answered = true;
        if (result.data && isValidUtf8(std::string_view(reinterpret_cast<const char*>(result.data->data()),
                                                        result.data->size()))) {
            entry.value = std::string(result.data->begin(), result.data->end());
        } else {
            entry.value.reset();
        }
        break;
    case SecretStoreStatus::Kind::itemNotFound:
        entry.answered = true;
        entry.value.reset();
        break;
    case SecretStoreStatus::Kind::failure:
        // Asked again at the next read; until the store answers, the value known serves.
        entry.answered = false;
        entry.silent = true;
        noteProblem(result.status.message, "Keychain read failed for service=" + service_ +
                                               " account=" + load.account + ": " + result.status.message +
                                               "; " + standIn(entry) + ".");
        return;
    }
    entry.silent = false;
    lastProblem_.clear(); // the store answers again: a later problem is news
}

std::string KeychainCache::standIn(const Entry& entry) {
    return entry.value ? "the last value known stays in use" : "no value is known yet";
}

void KeychainCache::noteProblem(const std::string& reason, const std::string& line) {
    // Every account of a store that is missing fails for the same reason: one line says it.
    if (reason == lastProblem_) {
        return;
    }
    lastProblem_ = reason;
    logger_->error(line);
}

std::chrono::steady_clock::time_point KeychainCache::now() const {
    return options_.now ? options_.now() : std::chrono::steady_clock::now();
}

void KeychainCache::beginStoreCall() {
    const auto started = now();
    std::lock_guard lock(mutex_);
    callStarted_ = started;
}

void KeychainCache::endStoreCall() {
    callStarted_.reset();
    lastCallEnded_ = now();
}

bool KeychainCache::waitUntilIdle(std::chrono::milliseconds timeout) {
    return worker_.waitUntilIdle(timeout);
}

} // namespace DezodiduvOdar
