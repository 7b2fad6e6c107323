#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace DezodiduvOdar {

// The parts of an absolute URL that the core needs. Parsing accepts "scheme://authority/path?query"
// with ASCII text only (no spaces or control characters), which is what endpoints and
// documentation links are.
struct URL {
    std::string text;
    std::string scheme; // lower case
    std::string host;

    static std::optional<URL> parse(std::string_view text);
};

// Percent-encodes a query-item value (unreserved characters stay as they are).
std::string percentEncodeQueryValue(std::string_view value);
// Decodes "%XX" escapes; a "%" not followed by two hexadecimal digits stays as it is.
std::string percentDecoded(std::string_view text);

} // namespace DezodiduvOdar
