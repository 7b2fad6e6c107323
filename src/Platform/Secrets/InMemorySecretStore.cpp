/*
 * Keeps secrets in a map keyed by (service, account) under one mutex. read, update and remove
 * report itemNotFound for an absent key, and add refuses a key that already exists. Before
 * touching items, each of the four operations checks failures_ and returns the injected status
 * instead, so a test can force any operation to fail. The put helpers skip that check and write
 * items directly.
 */
#include "Platform/Secrets/InMemorySecretStore.h"

namespace Platform {

SecretReadResult InMemorySecretStore::read(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    if (auto failure = failures_.find(Operation::read); failure != failures_.end()) {
        // An injected failure wins even when the item is present, and no data comes with it.
        return {failure->second, std::nullopt};
    }
    auto it = items_.find({std::string(service), std::string(account)});
    if (it == items_.end()) {
        return {SecretStoreStatus::notFound(), std::nullopt};
    }
    // it->second may be std::nullopt for an item put without data, which reads as success with no
    // bytes.
    return {SecretStoreStatus::success(), it->second};
}

SecretStoreStatus InMemorySecretStore::update(std::string_view service, std::string_view account,
                                              const std::vector<std::uint8_t>& data) {
    std::lock_guard lock(mutex_);
    if (auto failure = failures_.find(Operation::update); failure != failures_.end()) {
        return failure->second;
    }
    auto it = items_.find({std::string(service), std::string(account)});
    if (it == items_.end()) {
        return SecretStoreStatus::notFound();
    }
    // This also fills an item that had no data; update never creates a key.
    it->second = data;
    return SecretStoreStatus::success();
}

SecretStoreStatus InMemorySecretStore::add(std::string_view service, std::string_view account,
                                           const std::vector<std::uint8_t>& data) {
    std::lock_guard lock(mutex_);
    if (auto failure = failures_.find(Operation::add); failure != failures_.end()) {
        return failure->second;
    }
    Key key{std::string(service), std::string(account)};
    if (items_.contains(key)) {
        // A duplicate (service, account) yields a failure with a fixed code and message rather
        // than itemNotFound, and the stored bytes stay as they were.
        return SecretStoreStatus::failure(-25299, "The specified item already exists in the keychain.");
    }
    items_.emplace(std::move(key), data);
    return SecretStoreStatus::success();
}

SecretStoreStatus InMemorySecretStore::remove(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    if (auto failure = failures_.find(Operation::remove); failure != failures_.end()) {
        return failure->second;
    }
    // erase returns how many keys it removed, so zero means the item was absent.
    if (items_.erase({std::string(service), std::string(account)}) == 0) {
        return SecretStoreStatus::notFound();
    }
    return SecretStoreStatus::success();
}

void InMemorySecretStore::setFailure(Operation operation, std::optional<SecretStoreStatus> failure) {
    std::lock_guard lock(mutex_);
    if (failure) {
        failures_[operation] = *failure;
    } else {
        failures_.erase(operation);
    }
}

void InMemorySecretStore::putItemWithoutData(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    // operator[] creates or overwrites, so this also strips the data from an existing item.
    items_[{std::string(service), std::string(account)}] = std::nullopt;
}

void InMemorySecretStore::putRawBytes(std::string_view service, std::string_view account,
                                      std::vector<std::uint8_t> data) {
    std::lock_guard lock(mutex_);
    items_[{std::string(service), std::string(account)}] = std::move(data);
}

std::size_t InMemorySecretStore::itemCount() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

} // namespace Platform
