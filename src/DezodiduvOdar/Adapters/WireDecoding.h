#pragma once

#include "DezodiduvOdar/Error.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// Reading provider JSON, shared by the wire adapters: unknown members are ignored and a JSON null
// counts as an absent optional member. A member of the wrong JSON type (or a required one that is
// missing or null) makes the object fail to decode, except through the lenient reader below.
namespace DezodiduvOdar::Wire {

class DecodingError : public Error {
public:
    using Error::Error;
};

using Json = nlohmann::json;

// One JSON document; throws JSONDecodingError for bytes that are not one.
Json parse(std::string_view text);

const Json& requireObject(const Json& value);
const Json& requireArray(const Json& value);
const std::string& requireString(const Json& value);
// A whole number that fits 64 bits (written with or without a fraction of zero).
std::int64_t requireInteger(const Json& value);

// The member of an object, or null when it is missing or JSON null.
const Json* optionalMember(const Json& object, std::string_view key);
const Json& requiredMember(const Json& object, std::string_view key);

// None when missing or null; throws when of another type.
const std::string* strictOptionalString(const Json& object, std::string_view key);
// None when missing or of another type, or when object is not an object; never throws. For hint
// fields (finish and stop reasons), whose odd form must not fail the answer.
const std::string* lenientOptionalString(const Json& object, std::string_view key);
std::optional<std::int64_t> optionalInteger(const Json& object, std::string_view key);
const std::string& requiredString(const Json& object, std::string_view key);

} // namespace DezodiduvOdar::Wire
