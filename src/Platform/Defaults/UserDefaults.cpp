/*
 * Provides typed reads over a subclass's stored values, with registered defaults as the fallback,
 * plus one process-wide standard instance. object asks stored first and only then the registered
 * map, so a stored value of an unusable type hides a registered default. The typed readers convert
 * what they can and otherwise return nothing. standard creates an INI-file instance on first
 * request unless setStandard has installed another.
 */
#include "Platform/Defaults/UserDefaults.h"

#include "Platform/Defaults/SettingsFileUserDefaults.h"

#include <charconv>

namespace Platform {

namespace {

// Guards the shared instance only; each object's registered defaults have their own mutex.
std::mutex standardMutex;
std::shared_ptr<UserDefaults> standardDefaults;

} // namespace

std::optional<UserDefaults::Value> UserDefaults::object(const std::string& key) const {
    // stored is called without registeredMutex_ held, so the two locks are never nested here.
    if (auto value = stored(key)) {
        return value;
    }
    std::lock_guard lock(registeredMutex_);
    auto found = registered_.find(key);
    if (found == registered_.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    auto value = object(key);
    // Only text counts; numbers, flags and data are not turned into text.
    if (auto* text = value ? std::get_if<std::string>(&*value) : nullptr) {
        return *text;
    }
    return std::nullopt;
}

std::optional<bool> UserDefaults::boolean(const std::string& key) const {
    auto value = object(key);
    if (!value) {
        return std::nullopt;
    }
    if (auto* flag = std::get_if<bool>(&*value)) {
        return *flag;
    }
    // Any nonzero integer reads as true; a double reads as nothing.
    if (auto* number = std::get_if<std::int64_t>(&*value)) {
        return *number != 0;
    }
    if (auto* text = std::get_if<std::string>(&*value)) {
        // Only these exact forms are accepted: "TRUE" or "yes" yields nothing.
        if (*text == "true" || *text == "1") {
            return true;
        }
        if (*text == "false" || *text == "0") {
            return false;
        }
    }
    return std::nullopt;
}

std::optional<std::int64_t> UserDefaults::integer(const std::string& key) const {
    auto value = object(key);
    if (!value) {
        return std::nullopt;
    }
    if (auto* number = std::get_if<std::int64_t>(&*value)) {
        return *number;
    }
    if (auto* text = std::get_if<std::string>(&*value)) {
        std::int64_t parsed = 0;
        // "42" gives 42. "42x" stops early and fails the end check. "+5" is refused by from_chars,
        // an overflowing value fails with an error, and an empty text is refused.
        auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), parsed);
        if (error == std::errc() && end == text->data() + text->size() && !text->empty()) {
            return parsed;
        }
    }
    return std::nullopt;
}

std::optional<UserDefaults::Data> UserDefaults::data(const std::string& key) const {
    auto value = object(key);
    if (!value) {
        return std::nullopt;
    }
    if (auto* bytes = std::get_if<Data>(&*value)) {
        return *bytes;
    }
    if (auto* text = std::get_if<std::string>(&*value)) {
        // Text is handed back as its raw bytes.
        return Data(text->begin(), text->end());
    }
    return std::nullopt;
}

void UserDefaults::registerDefaults(const std::map<std::string, Value>& defaults) {
    std::lock_guard lock(registeredMutex_);
    for (const auto& [key, value] : defaults) {
        // A later registration replaces an earlier value for the same key; keys absent from the
        // new map are kept.
        registered_.insert_or_assign(key, value);
    }
}

std::shared_ptr<UserDefaults> UserDefaults::standard() {
    std::lock_guard lock(standardMutex);
    if (!standardDefaults) {
        standardDefaults =
            std::make_shared<SettingsFileUserDefaults>(SettingsFileUserDefaults::standardPath());
    }
    return standardDefaults;
}

void UserDefaults::setStandard(std::shared_ptr<UserDefaults> defaults) {
    std::lock_guard lock(standardMutex);
    // Passing null makes the next standard() call create a fresh INI-file instance.
    standardDefaults = std::move(defaults);
}

} // namespace Platform
