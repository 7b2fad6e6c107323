/*
 * Implements the strict JSON readers the wire adapters build on. parse turns text into one
 * nlohmann document, and the require functions check a value's JSON type and throw DecodingError
 * on a mismatch. The member readers add missing-or-null handling on top of those checks.
 * optionalMember underlies requiredMember, strictOptionalString and optionalInteger, so all of
 * them throw for a container that is not an object. Only lenientOptionalString checks the
 * container itself and never throws.
 */
#include "DezodiduvOdar/Adapters/WireDecoding.h"

#include "DezodiduvOdar/JSONValue.h"

#include <cmath>
#include <limits>

namespace DezodiduvOdar::Wire {

Json parse(std::string_view text) {
    // The final false turns off parse exceptions, so invalid text yields a discarded value, which
    // is turned into the project's own error below.
    Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded()) {
        throw JSONDecodingError("The data isn't valid JSON.");
    }
    return json;
}

const Json& requireObject(const Json& value) {
    if (!value.is_object()) {
        throw DecodingError("Expected an object.");
    }
    return value;
}

const Json& requireArray(const Json& value) {
    if (!value.is_array()) {
        throw DecodingError("Expected an array.");
    }
    return value;
}

const std::string& requireString(const Json& value) {
    if (!value.is_string()) {
        throw DecodingError("Expected a string.");
    }
    return value.get_ref<const std::string&>();
}

std::int64_t requireInteger(const Json& value) {
    // nlohmann also reports unsigned numbers as integers, so they are excluded here and
    // range-checked in the next branch.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        // An unsigned value above INT64_MAX, such as 18446744073709551615, skips this return and
        // reaches the throw.
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(number);
        }
    } else if (value.is_number_float()) {
        // A float such as 3.0 is accepted as 3, while 3.5 fails the trunc test and throws.
        double number = value.get<double>();
        // 2^63 itself is out of range; every double below it converts exactly.
        if (std::trunc(number) == number && number >= -9223372036854775808.0 &&
            number < 9223372036854775808.0) {
            return static_cast<std::int64_t>(number);
        }
    }
    throw DecodingError("Expected an integer.");
}

const Json* optionalMember(const Json& object, std::string_view key) {
    // requireObject throws for a non-object, so looking up a key on an array or string fails
    // rather than reading as absent.
    auto it = requireObject(object).find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

const Json& requiredMember(const Json& object, std::string_view key) {
    const Json* member = optionalMember(object, key);
    if (!member) {
        throw DecodingError("Missing member \"" + std::string(key) + "\".");
    }
    return *member;
}

const std::string* strictOptionalString(const Json& object, std::string_view key) {
    const Json* member = optionalMember(object, key);
    return member ? &requireString(*member) : nullptr;
}

const std::string* lenientOptionalString(const Json& object, std::string_view key) {
    if (!object.is_object()) {
        return nullptr;
    }
    auto it = object.find(key);
    // A missing key and a value of another type, such as a number, both give null here.
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::optional<std::int64_t> optionalInteger(const Json& object, std::string_view key) {
    const Json* member = optionalMember(object, key);
    if (!member) {
        return std::nullopt;
    }
    // A present member that is not a whole number throws rather than reading as none.
    return requireInteger(*member);
}

const std::string& requiredString(const Json& object, std::string_view key) {
    return requireString(requiredMember(object, key));
}

} // namespace DezodiduvOdar::Wire
