#include "Platform/Crypto/OpenSSLCrypto.h"

#include <algorithm>
#include <climits>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace Platform {

OpenSSLCrypto& OpenSSLCrypto::shared() {
    static OpenSSLCrypto crypto;
    return crypto;
}

Sha256Digest OpenSSLCrypto::sha256(std::span<const std::uint8_t> bytes) const {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size()) {
        throw CryptoError("SHA-256 failed.");
    }
    return digest;
}

void OpenSSLCrypto::randomBytes(std::span<std::uint8_t> bytes) {
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - offset, INT_MAX));
        if (RAND_bytes(bytes.data() + offset, chunk) != 1) {
            throw CryptoError("The system's random number generator failed.");
        }
        offset += static_cast<std::size_t>(chunk);
    }
}

} // namespace Platform
