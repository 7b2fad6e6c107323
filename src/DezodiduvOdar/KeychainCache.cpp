#include "DezodiduvOdar/KeychainCache.h"

#include "DezodiduvOdar/TextUtilities.h"

namespace DezodiduvOdar {

using Platform::SecretStoreStatus;

KeychainCache::KeychainCache(std::string service, Platform::SecretStore& secretStore,
                             std::function<bool()> callerMayWait, AILogger& logger)
    : service_(std::move(service)), secretStore_(&secretStore), writer_(service_, logger, secretStore),
      callerMayWait_(std::move(callerMayWait)), logger_(&logger), worker_("vellicor-keys") {}

void KeychainCache::preload(const std::vector<std::string>& accounts) {
    std::vector<std::string> toLoad;
    {
        std::lock_guard lock(mutex_);
        for (const auto& account : accounts) {
            Entry& entry = entries_[account];
            if (entry.state == State::unloaded) {
                entry.state = State::loading;
                toLoad.push_back(account);
            }
        }
    }
    if (!toLoad.empty()) {
        worker_.async([this, toLoad = std::move(toLoad)] { load(toLoad); });
    }
}

std::optional<std::string> KeychainCache::read(const std::string& account) {
    bool mayWait = callerMayWait();
    std::unique_lock lock(mutex_);
    Entry& entry = entries_[account];
    if (entry.state == State::known && entry.value) {
        return entry.value;
    }
    // Nothing known is never the final word: another program may have stored the item, or the
    // keyring may have been unlocked, since the store last answered. Ask it again.
    if (entry.state != State::loading) {
        entry.state = State::loading;
        worker_.async([this, account] { load({account}); });
    }
    if (!mayWait || worker_.isCurrent()) {
        return std::nullopt;
    }
    if (!loaded_.wait_for(lock, storeAnswerWait, [&] { return entry.state != State::loading; })) {
        noteProblem("no answer", "Keychain did not answer for service=" + service_ + " account=" + account +
                                     " within " + std::to_string(storeAnswerWait.count()) +
                                     " ms; read as absent for now.");
        return std::nullopt;
    }
    return entry.state == State::known ? entry.value : std::nullopt;
}

bool KeychainCache::callerMayWait() const {
    return !callerMayWait_ || callerMayWait_();
}

bool KeychainCache::isKnown(const std::string& account) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(account);
    return found != entries_.end() && found->second.state == State::known;
}

void KeychainCache::save(const std::string& account, const std::string& value) {
    write(account, value);
}

void KeychainCache::remove(const std::string& account) {
    write(account, std::nullopt);
}

void KeychainCache::write(const std::string& account, std::optional<std::string> value) {
    {
        std::lock_guard lock(mutex_);
        Entry& entry = entries_[account];
        entry.state = State::known;
        entry.value = value;
    }
    loaded_.notify_all();
    worker_.async([this, account, value = std::move(value)] {
        if (value) {
            writer_.save(account, *value);
        } else {
            writer_.remove(account);
        }
    });
}

void KeychainCache::load(const std::vector<std::string>& accounts) {
    for (const auto& account : accounts) {
        auto result = secretStore_->read(service_, account);
        settle(account, result);
        loaded_.notify_all(); // waiters for this account need not wait for the rest
    }
}

void KeychainCache::settle(const std::string& account, const Platform::SecretReadResult& result) {
    std::lock_guard lock(mutex_);
    Entry& entry = entries_[account];
    if (entry.state != State::loading) {
        return; // written meanwhile: the newer value stays
    }
    switch (result.status.kind) {
    case SecretStoreStatus::Kind::success:
        entry.state = State::known;
        if (result.data && isValidUtf8(std::string_view(reinterpret_cast<const char*>(result.data->data()),
                                                        result.data->size()))) {
            entry.value = std::string(result.data->begin(), result.data->end());
        } else {
            entry.value.reset();
        }
        break;
    case SecretStoreStatus::Kind::itemNotFound:
        entry.state = State::known;
        entry.value.reset();
        break;
    case SecretStoreStatus::Kind::failure:
        entry.state = State::unloaded; // ask again at the next read
        noteProblem(result.status.message, "Keychain read failed for service=" + service_ +
                                               " account=" + account + ": " + result.status.message);
        return;
    }
    lastProblem_.clear(); // the store answers again: a later problem is news
}

void KeychainCache::noteProblem(const std::string& reason, const std::string& line) {
    // Every account of a store that is missing fails for the same reason: one line says it.
    if (reason == lastProblem_) {
        return;
    }
    lastProblem_ = reason;
    logger_->error(line);
}

bool KeychainCache::waitUntilIdle(std::chrono::milliseconds timeout) {
    return worker_.waitUntilIdle(timeout);
}

} // namespace DezodiduvOdar
