#pragma once

#include "Platform/Defaults/UserDefaults.h"

namespace Platform {

// User defaults held in memory, for tests. Values keep their type.
class InMemoryUserDefaults final : public UserDefaults {
public:
    std::size_t storedCount() const;

protected:
    std::optional<Value> stored(const std::string& key) const override;
    void store(const std::string& key, const Value& value) override;
    void erase(const std::string& key) override;

private:
    mutable std::mutex mutex_;
    std::map<std::string, Value> values_;
};

} // namespace Platform
