#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace Platform {

// The application's small persistent settings, by key. A value that was never stored answers
// the default registered for its key in this process (registrations are not persisted), else
// none. Safe to use from any thread; every write is on disk when the call returns.
class UserDefaults {
public:
    using Data = std::vector<std::uint8_t>;
    using Value = std::variant<bool, std::int64_t, double, std::string, Data>;

    virtual ~UserDefaults() = default;

    // The stored value, else the registered one, else none.
    std::optional<Value> object(const std::string& key) const;
    // Typed reads convert where the meaning is plain: text "true"/"false" (and 1/0) for Booleans,
    // decimal text for integers, and text as its UTF-8 bytes for data. Anything else is none.
    std::optional<std::string> string(const std::string& key) const;
    std::optional<bool> boolean(const std::string& key) const;
    std::optional<std::int64_t> integer(const std::string& key) const;
    std::optional<Data> data(const std::string& key) const;

    void set(const std::string& key, const Value& value) { store(key, value); }
    void setString(const std::string& key, const std::string& value) { store(key, value); }
    void setBool(const std::string& key, bool value) { store(key, value); }
    void setInteger(const std::string& key, std::int64_t value) { store(key, value); }
    void setData(const std::string& key, const Data& value) { store(key, value); }
    void remove(const std::string& key) { erase(key); }
    // Whether a value is stored under the key; registered defaults do not count.
    bool contains(const std::string& key) const { return stored(key).has_value(); }

    // Adds to (or replaces among) the registered defaults of this process.
    void registerDefaults(const std::map<std::string, Value>& defaults);

    // The application's settings file; tests install their own instance.
    static std::shared_ptr<UserDefaults> standard();
    static void setStandard(std::shared_ptr<UserDefaults> defaults);

protected:
    virtual std::optional<Value> stored(const std::string& key) const = 0;
    virtual void store(const std::string& key, const Value& value) = 0;
    virtual void erase(const std::string& key) = 0;

private:
    mutable std::mutex registeredMutex_;
    std::map<std::string, Value> registered_;
};

} // namespace Platform
