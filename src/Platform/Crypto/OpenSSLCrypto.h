#pragma once

#include "Platform/Crypto/Crypto.h"

namespace Platform {

// SHA-256 through EVP_Digest, random bytes through RAND_bytes (seeded by the kernel).
class OpenSSLCrypto final : public Crypto {
public:
    static OpenSSLCrypto& shared();

    Sha256Digest sha256(std::span<const std::uint8_t> bytes) const override;
    void randomBytes(std::span<std::uint8_t> bytes) override;
};

} // namespace Platform
