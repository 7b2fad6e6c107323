/*
 * Converts between JSONValue and text. Parsing goes through nlohmann::json and fromJson, which
 * rebuilds the tree with every number as a double and every object as a sorted map. Writing is
 * done here by hand, so appendJSONString and appendJSONNumber decide the exact output bytes.
 * member and merging look inside objects only and treat every other kind as a leaf.
 */
#include "DezodiduvOdar/JSONValue.h"

#include "DezodiduvOdar/TextUtilities.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace DezodiduvOdar {

const JSONValue* JSONValue::member(std::string_view key) const {
    const Object* object = objectValue();
    if (!object) {
        return nullptr;
    }
    auto it = object->find(key);
    return it == object->end() ? nullptr : &it->second;
}

JSONValue JSONValue::merging(const JSONValue& other) const {
    const Object* mine = objectValue();
    const Object* theirs = other.objectValue();
    if (!mine || !theirs) {
        // When either side is not an object, the argument replaces this value whole, so merging
        // {"a":1} with 5 gives 5, and with null gives null.
        return other;
    }
    Object merged = *mine;
    for (const auto& [key, value] : *theirs) {
        auto it = merged.find(key);
        if (it != merged.end()) {
            // Keys on both sides recurse, so {"a":{"x":1}} merged with {"a":{"y":2}} keeps both x
            // and y.
            it->second = it->second.merging(value);
        } else {
            merged.emplace(key, value);
        }
    }
    return JSONValue(std::move(merged));
}

JSONValue JSONValue::fromJson(const nlohmann::json& json) {
    switch (json.type()) {
    case nlohmann::json::value_t::null:
        return JSONValue();
    case nlohmann::json::value_t::boolean:
        return JSONValue(json.get<bool>());
    case nlohmann::json::value_t::number_integer:
        // Integers beyond 2^53 lose precision here, because JSONValue keeps only a double.
        return JSONValue(static_cast<double>(json.get<std::int64_t>()));
    case nlohmann::json::value_t::number_unsigned:
        return JSONValue(static_cast<double>(json.get<std::uint64_t>()));
    case nlohmann::json::value_t::number_float:
        return JSONValue(json.get<double>());
    case nlohmann::json::value_t::string:
        return JSONValue(json.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: {
        Array array;
        array.reserve(json.size());
        for (const auto& element : json) {
            array.push_back(fromJson(element));
        }
        return JSONValue(std::move(array));
    }
    case nlohmann::json::value_t::object: {
        Object object;
        for (const auto& [key, value] : json.items()) {
            object.insert_or_assign(key, fromJson(value));
        }
        return JSONValue(std::move(object));
    }
    default:
        // Reached for nlohmann's binary and discarded kinds, which have no JSONValue counterpart.
        throw JSONDecodingError("Unsupported JSON value.");
    }
}

JSONValue JSONValue::parse(std::string_view text) {
    nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) {
        throw JSONDecodingError("The data isn't valid JSON.");
    }
    return fromJson(json);
}

std::string JSONValue::serialized() const {
    std::string out;
    serialize(out);
    return out;
}

void JSONValue::serialize(std::string& out) const {
    // kind() is the variant's index, so these cases follow the order of the storage alternatives.
    switch (kind()) {
    case Kind::null:
        out += "null";
        break;
    case Kind::boolean:
        out += *boolValue() ? "true" : "false";
        break;
    case Kind::number:
        appendJSONNumber(out, *numberValue());
        break;
    case Kind::string:
        appendJSONString(out, *stringValue());
        break;
    case Kind::array: {
        out.push_back('[');
        bool first = true;
        for (const auto& element : *arrayValue()) {
            if (!first) {
                out.push_back(',');
            }
            first = false;
            element.serialize(out);
        }
        out.push_back(']');
        break;
    }
    case Kind::object: {
        out.push_back('{');
        bool first = true;
        // The sorted map writes keys in byte order, so equal values always serialize to the same
        // text.
        for (const auto& [key, value] : *objectValue()) {
            if (!first) {
                out.push_back(',');
            }
            first = false;
            appendJSONString(out, key);
            out.push_back(':');
            value.serialize(out);
        }
        out.push_back('}');
        break;
    }
    }
}

void appendJSONNumber(std::string& out, double value) {
    if (!std::isfinite(value)) {
        throw JSONEncodingError("Unable to encode a non-finite number in JSON.");
    }
    // Room for the largest double written out in full (309 digits and a sign).
    char buffer[320];
    std::to_chars_result result;
    if (std::trunc(value) == value) {
        // Integral values are written as integers, with neither fraction nor exponent, however
        // large: the shortest digits that read back as the same value, padded with zeros.
        result = std::fabs(value) < 9007199254740992.0
                     ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(value))
                     : std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    } else {
        // Non-integral values take the shortest round-trip form, which may be exponential, e.g.
        // 1e-07.
        result = std::to_chars(buffer, buffer + sizeof buffer, value);
    }
    out.append(buffer, result.ptr);
}

void appendJSONString(std::string& out, std::string_view text) {
    static const char* hex = "0123456789abcdef";
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // ASCII bytes are copied or escaped one at a time; a byte from 0x80 up starts a multi-byte
        // sequence that is checked as a whole below.
        if (c < 0x80) {
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 0x0f]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
            }
            ++i;
            continue;
        }
        std::size_t length = validUtf8SequenceLength(text.substr(i));
        if (length == 0) {
            // A sequence that validUtf8SequenceLength rejects becomes U+FFFD, and only its first
            // byte is skipped, so the following bytes are examined again.
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    out.push_back('"');
}

} // namespace DezodiduvOdar
