/*
 * Keeps values in a std::map under one mutex; each method holds the lock for its whole body, so
 * calls from several threads are serialised.
 */
#include "Platform/Defaults/InMemoryUserDefaults.h"

namespace Platform {

std::size_t InMemoryUserDefaults::storedCount() const {
    std::lock_guard lock(mutex_);
    return values_.size();
}

std::optional<UserDefaults::Value> InMemoryUserDefaults::stored(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto found = values_.find(key);
    if (found == values_.end()) {
        return std::nullopt;
    }
    return found->second;
}

void InMemoryUserDefaults::store(const std::string& key, const Value& value) {
    std::lock_guard lock(mutex_);
    // Storing a key again replaces both the value and its type.
    values_.insert_or_assign(key, value);
}

void InMemoryUserDefaults::erase(const std::string& key) {
    std::lock_guard lock(mutex_);
    values_.erase(key);
}

} // namespace Platform
