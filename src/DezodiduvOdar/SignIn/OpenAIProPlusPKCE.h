#pragma once

#include "Platform/Crypto/Crypto.h"

#include <cstddef>
#include <string>

namespace DezodiduvOdar {

// The code verifier and its S256 challenge of one browser sign-in (RFC 7636). Made fresh for
// every attempt and never stored or logged.
struct PKCECodes {
    std::string verifier;  // 43 characters of the unreserved set
    std::string challenge; // base64url(SHA-256(verifier)) without padding, 43 characters

    static PKCECodes generate(Platform::Crypto& crypto);
    static PKCECodes fromVerifier(std::string verifier, const Platform::Crypto& crypto);
    // length characters drawn uniformly from "A-Z a-z 0-9 - . _ ~" (66 characters), each an
    // unbiased draw from secure random bytes.
    static std::string randomString(Platform::Crypto& crypto, std::size_t length);
};

// 32 secure random bytes as base64url without padding: 43 characters.
std::string generateState(Platform::Crypto& crypto);

} // namespace DezodiduvOdar
