#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace DezodiduvOdar {

// Standard Base64 (RFC 4648 alphabet) with "=" padding and no line breaks.
std::string base64Encoded(std::span<const std::uint8_t> bytes);
// Strict decoding of that form: the length a multiple of 4, only alphabet characters, "=" only as
// the last one or two; none otherwise.
std::optional<std::vector<std::uint8_t>> base64Decoded(std::string_view text);
// Base64url without padding (RFC 4648 section 5), as PKCE and JSON web tokens write it.
std::string base64URLEncoded(std::span<const std::uint8_t> bytes);

} // namespace DezodiduvOdar
