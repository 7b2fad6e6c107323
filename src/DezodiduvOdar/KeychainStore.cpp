/*
 * Turns the secret store's status results into the optional and bool answers KeychainStore
 * promises. Reads answer none for a missing item, a failure, a non-data item or bytes that are not
 * UTF-8. Saves try update and then add. Removes count a missing item as removed. Each failure is
 * logged with the operation, service, account and the store's code and message, never with the
 * value.
 */
#include "DezodiduvOdar/KeychainStore.h"

#include "DezodiduvOdar/TextUtilities.h"
#include "Platform/Secrets/LibsecretSecretStore.h"

namespace DezodiduvOdar {

using Platform::SecretStoreStatus;

KeychainStore::KeychainStore(std::string service, AILogger& logger, Platform::SecretStore& secretStore)
    : service_(std::move(service)), logger_(&logger), secretStore_(&secretStore) {}

// Uses the shared libsecret-backed store, so callers get the desktop's Secret Service without
// passing a store.
KeychainStore::KeychainStore(std::string service, AILogger& logger)
    : KeychainStore(std::move(service), logger, Platform::LibsecretSecretStore::shared()) {}

std::optional<std::string> KeychainStore::read(const std::string& account) const {
    auto result = secretStore_->read(service_, account);
    switch (result.status.kind) {
    // A missing item is the normal "no secret" answer, so nothing is logged for it.
    case SecretStoreStatus::Kind::itemNotFound:
        return std::nullopt;
    case SecretStoreStatus::Kind::failure:
        logFailure("read", account, result.status);
        return std::nullopt;
    case SecretStoreStatus::Kind::success:
        break;
    }
    // A success without data is logged apart from store failures, but the caller still gets none.
    if (!result.data) {
        logger_->error("Keychain read returned non-data item for service=" + service_ +
                       " account=" + account + ".");
        return std::nullopt;
    }
    std::string text(result.data->begin(), result.data->end());
    // Bytes that are not valid UTF-8 answer none with no log line, so callers cannot tell them
    // from an absent item.
    if (!isValidUtf8(text)) {
        return std::nullopt;
    }
    return text;
}

bool KeychainStore::save(const std::string& account, const std::string& value) const {
    std::vector<std::uint8_t> data(value.begin(), value.end());
    // Update comes first so that an existing item is replaced in place. Only itemNotFound falls
    // back to add; any other status fails without trying add.
    auto status = secretStore_->update(service_, account, data);
    if (status.kind == SecretStoreStatus::Kind::success) {
        return true;
    }
    if (status.kind == SecretStoreStatus::Kind::itemNotFound) {
        auto added = secretStore_->add(service_, account, data);
        if (added.kind != SecretStoreStatus::Kind::success) {
            logFailure("add", account, added);
            return false;
        }
        return true;
    }
    logFailure("update", account, status);
    return false;
}

bool KeychainStore::remove(const std::string& account) const {
    auto status = secretStore_->remove(service_, account);
    // Only failure counts, because itemNotFound already means the store holds no such item
    // afterwards.
    if (status.kind == SecretStoreStatus::Kind::failure) {
        logFailure("delete", account, status);
        return false;
    }
    return true;
}

void KeychainStore::logFailure(const char* operation, const std::string& account,
                               const SecretStoreStatus& status) const {
    // The numeric code is logged even when the message is empty, followed by "(Unknown error)".
    std::string message = status.message.empty() ? "Unknown error" : status.message;
    logger_->error("Keychain " + std::string(operation) + " failed for service=" + service_ +
                   " account=" + account + ": " + std::to_string(status.code) + " (" + message + ").");
}

} // namespace DezodiduvOdar
