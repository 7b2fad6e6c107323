/*
 * Writes and reads secret-store items as text, converting between std::string and the byte vectors
 * the store takes and returns.
 */
#include "Support/StoredSecrets.h"

namespace TestSupport {

void putSecret(Platform::SecretStore& store, const std::string& service, const std::string& account,
               const std::string& text) {
    const std::vector<std::uint8_t> data(text.begin(), text.end());
    // An existing item is overwritten by update; only an itemNotFound status leads to add, and any
    // other update status ends the call without adding.
    if (store.update(service, account, data).kind == Platform::SecretStoreStatus::Kind::itemNotFound) {
        store.add(service, account, data);
    }
}

std::optional<std::string> storedSecret(Platform::SecretStore& store, const std::string& service,
                                        const std::string& account) {
    auto result = store.read(service, account);
    // No data, whether the item is missing or empty of data, gives nullopt rather than an empty
    // string.
    if (!result.data) {
        return std::nullopt;
    }
    return std::string(result.data->begin(), result.data->end());
}

} // namespace TestSupport
