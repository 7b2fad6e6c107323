#pragma once

#include "DezodiduvOdar/Error.h"

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace DezodiduvOdar {

class JSONDecodingError : public Error {
public:
    using Error::Error;
};

class JSONEncodingError : public Error {
public:
    using Error::Error;
};

// One JSON value. Numbers are held as doubles; objects are unordered maps (kept sorted here,
// which only makes written bodies deterministic).
class JSONValue {
public:
    using Array = std::vector<JSONValue>;
    using Object = std::map<std::string, JSONValue, std::less<>>;
    enum class Kind { null, boolean, number, string, array, object };

    JSONValue() = default; // null
    JSONValue(std::nullptr_t) {}
    JSONValue(bool value) : storage_(value) {}
    JSONValue(double value) : storage_(value) {}
    JSONValue(int value) : storage_(static_cast<double>(value)) {}
    JSONValue(std::int64_t value) : storage_(static_cast<double>(value)) {}
    JSONValue(std::string value) : storage_(std::move(value)) {}
    JSONValue(std::string_view value) : storage_(std::string(value)) {}
    JSONValue(const char* value) : storage_(std::string(value)) {}
    JSONValue(Array value) : storage_(std::move(value)) {}
    JSONValue(Object value) : storage_(std::move(value)) {}

    Kind kind() const { return static_cast<Kind>(storage_.index()); }
    bool isNull() const { return kind() == Kind::null; }

    // Typed access: a pointer to the payload, or null when the value is of another kind.
    const bool* boolValue() const { return std::get_if<bool>(&storage_); }
    const double* numberValue() const { return std::get_if<double>(&storage_); }
    const std::string* stringValue() const { return std::get_if<std::string>(&storage_); }
    const Array* arrayValue() const { return std::get_if<Array>(&storage_); }
    const Object* objectValue() const { return std::get_if<Object>(&storage_); }
    Object* objectValue() { return std::get_if<Object>(&storage_); }

    // The member of an object, or null when this is not an object or has no such key.
    const JSONValue* member(std::string_view key) const;

    // Deep merge; the argument wins. Objects merge key by key, everything else is replaced whole.
    JSONValue merging(const JSONValue& other) const;

    // Reads one JSON document; throws JSONDecodingError.
    static JSONValue parse(std::string_view text);
    // Writes compact JSON: integral numbers without a fraction, others in the shortest form that
    // reads back to the same double. Throws JSONEncodingError for NaN or infinity.
    std::string serialized() const;
    void serialize(std::string& out) const;

    static JSONValue fromJson(const nlohmann::json& json);

    friend bool operator==(const JSONValue&, const JSONValue&) = default;

private:
    std::variant<std::nullptr_t, bool, double, std::string, Array, Object> storage_;
};

// Appends a JSON string literal for text; invalid UTF-8 is written as U+FFFD.
void appendJSONString(std::string& out, std::string_view text);
// Appends a number as JSONValue writes it.
void appendJSONNumber(std::string& out, double value);

} // namespace DezodiduvOdar
