/*
 * Parses URLs minimally and handles percent coding. parse screens every byte, reads and
 * lower-cases the scheme, and takes the host from an authority after "//". percentEncodeQueryValue
 * and percentDecoded convert query values; URLSearchParams uses the encoder.
 */
#include "DezodiduvOdar/URL.h"

#include "DezodiduvOdar/TextUtilities.h"

#include <cctype>

namespace DezodiduvOdar {

std::optional<URL> URL::parse(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
            c == '{' || c == '|' || c == '}') {
            return std::nullopt;
        }
    }
    auto colon = text.find(':');
    // The first character must be a letter, so a text like "1a:x" or ":x" is refused.
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) {
        return std::nullopt;
    }
    URL url;
    url.text = std::string(text);
    for (char c : text.substr(0, colon)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return std::nullopt;
        }
        url.scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    std::string_view rest = text.substr(colon + 1);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        auto end = rest.find_first_of("/?#");
        std::string_view authority = rest.substr(0, end);
        if (auto at = authority.rfind('@'); at != std::string_view::npos) {
            authority.remove_prefix(at + 1);
        }
        if (!authority.empty() && authority.front() == '[') {
            auto close = authority.find(']');
            if (close == std::string_view::npos) {
                return std::nullopt;
            }
            url.host = std::string(authority.substr(1, close - 1));
        } else {
            url.host = std::string(authority.substr(0, authority.find(':')));
        }
    }
    return url;
}

std::string percentEncodeQueryValue(std::string_view value) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        auto u = static_cast<unsigned char>(c);
        // The byte is cast to unsigned char so isalnum gets a defined argument for bytes from 0x80
        // up. For example, "a b+" gives a%20b%2B.
        if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(hex[u >> 4]);
            out.push_back(hex[u & 0x0F]);
        }
    }
    return out;
}

std::string percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        int high = -1;
        int low = -1;
        // The test i + 2 < size makes sure both digits exist. "%4" at the end or "%zz" is copied
        // as it is, "%41" gives A, and "+" stays "+".
        if (text[i] == '%' && i + 2 < text.size()) {
            high = hexDigitValue(text[i + 1]);
            low = hexDigitValue(text[i + 2]);
        }
        if (high >= 0 && low >= 0) {
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

} // namespace DezodiduvOdar
