#pragma once

#include "Platform/Secrets/SecretStore.h"

#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace Platform {

// A secret store held in memory, for tests: it can hold items without data and inject failures.
class InMemorySecretStore final : public SecretStore {
public:
    enum class Operation { read, update, add, remove };

    SecretReadResult read(std::string_view service, std::string_view account) override;
    SecretStoreStatus update(std::string_view service, std::string_view account,
                             const std::vector<std::uint8_t>& data) override;
    SecretStoreStatus add(std::string_view service, std::string_view account,
                          const std::vector<std::uint8_t>& data) override;
    SecretStoreStatus remove(std::string_view service, std::string_view account) override;

    // Every later call of the operation answers this failure until cleared.
    void setFailure(Operation operation, std::optional<SecretStoreStatus> failure);
    // Puts an item that answers success without data.
    void putItemWithoutData(std::string_view service, std::string_view account);
    void putRawBytes(std::string_view service, std::string_view account, std::vector<std::uint8_t> data);
    std::size_t itemCount() const;

private:
    using Key = std::pair<std::string, std::string>;
    mutable std::mutex mutex_;
    std::map<Key, std::optional<std::vector<std::uint8_t>>> items_;
    std::map<Operation, SecretStoreStatus> failures_;
};

} // namespace Platform
