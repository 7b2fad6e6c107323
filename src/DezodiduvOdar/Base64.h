#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace DezodiduvOdar {

// Standard Base64 (RFC 4648 alphabet) with "=" padding and no line breaks.
std::string base64Encoded(std::span<const std::uint8_t> bytes);

} // namespace DezodiduvOdar
