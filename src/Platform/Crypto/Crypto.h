#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>

namespace Platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The system's randomness could not be had.
class CryptoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Hashing and secure randomness for the sign-in (PKCE codes, state values). Safe to use from
// any thread.
class Crypto {
public:
    virtual ~Crypto() = default;
    virtual Sha256Digest sha256(std::span<const std::uint8_t> bytes) const = 0;
    // Fills bytes from a cryptographically secure generator; throws CryptoError when it can't.
    virtual void randomBytes(std::span<std::uint8_t> bytes) = 0;
};

} // namespace Platform
