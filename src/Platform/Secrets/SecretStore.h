#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

// The outcome of one secret-store call. code is the backend's own number (a D-Bus/GLib error
// code, or 0) and message its text, both only for log lines.
struct SecretStoreStatus {
    enum class Kind { success, itemNotFound, failure };
    Kind kind = Kind::success;
    int code = 0;
    std::string message;

    static SecretStoreStatus success() { return {}; }
    static SecretStoreStatus notFound() { return {Kind::itemNotFound, 0, {}}; }
    static SecretStoreStatus failure(int code, std::string message) {
        return {Kind::failure, code, std::move(message)};
    }
};

struct SecretReadResult {
    SecretStoreStatus status;
    // The item's bytes on success; absent when the item exists but carries no data.
    std::optional<std::vector<std::uint8_t>> data;
};

// The desktop's secret store: generic items addressed by (service, account), holding bytes.
// Every call is synchronous and may block for a long time when the service hangs, so callers
// keep it off the GUI thread. A locked or missing service answers failure, never a fallback.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual SecretReadResult read(std::string_view service, std::string_view account) = 0;
    // Replaces the bytes of an existing item; itemNotFound when there is none.
    virtual SecretStoreStatus update(std::string_view service, std::string_view account,
                                     const std::vector<std::uint8_t>& data) = 0;
    virtual SecretStoreStatus add(std::string_view service, std::string_view account,
                                  const std::vector<std::uint8_t>& data) = 0;
    virtual SecretStoreStatus remove(std::string_view service, std::string_view account) = 0;
};

} // namespace Platform
