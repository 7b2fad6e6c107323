/*
 * Loads libcrypto through dlopen on first use and calls SHA-256 and RAND_bytes through the
 * looked-up function pointers. Both methods go through library(), whose static initialiser runs
 * once on success. When it throws, the language retries the initialisation on the next call, so a
 * missing library raises CryptoError on every use.
 */
#include "Platform/Crypto/OpenSSLCrypto.h"

#include <algorithm>
#include <climits>
#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace Platform {

namespace {

// libcrypto is opened by the first use (an account sign-in) rather than at start: the idle agent
// never needs it. Loaded once and never unloaded.
struct CryptoLibrary {
    decltype(&::EVP_Digest) digest;
    decltype(&::EVP_sha256) sha256;
    decltype(&::RAND_bytes) randomBytes;
};

const CryptoLibrary& library() {
    static const CryptoLibrary loaded = [] {
        // RTLD_NOW resolves all symbols at load, and RTLD_LOCAL keeps them out of the global
        // symbol namespace.
        void* handle = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
        CryptoLibrary functions{};
        if (handle) {
            functions.digest = reinterpret_cast<decltype(functions.digest)>(::dlsym(handle, "EVP_Digest"));
            functions.sha256 = reinterpret_cast<decltype(functions.sha256)>(::dlsym(handle, "EVP_sha256"));
            functions.randomBytes =
                reinterpret_cast<decltype(functions.randomBytes)>(::dlsym(handle, "RAND_bytes"));
        }
        // A single missing symbol fails the whole load, whether or not the library itself opened.
        if (!functions.digest || !functions.sha256 || !functions.randomBytes) {
            throw CryptoError("The cryptography library could not be loaded.");
        }
        return functions;
    }();
    return loaded;
}

} // namespace

OpenSSLCrypto& OpenSSLCrypto::shared() {
    static OpenSSLCrypto crypto;
    return crypto;
}

Sha256Digest OpenSSLCrypto::sha256(std::span<const std::uint8_t> bytes) const {
    Sha256Digest digest{};
    unsigned int length = 0;
    const CryptoLibrary& crypto = library();
    // EVP_Digest returns 1 on success; the length check makes sure all 32 bytes of the digest were
    // written.
    if (crypto.digest(bytes.data(), bytes.size(), digest.data(), &length, crypto.sha256(), nullptr) != 1 ||
        length != digest.size()) {
        throw CryptoError("SHA-256 failed.");
    }
    return digest;
}

void OpenSSLCrypto::randomBytes(std::span<std::uint8_t> bytes) {
    const CryptoLibrary& crypto = library();
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        // RAND_bytes takes an int count, so larger requests are filled in chunks of at most
        // INT_MAX bytes; an empty span makes no call at all.
        int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - offset, INT_MAX));
        if (crypto.randomBytes(bytes.data() + offset, chunk) != 1) {
            throw CryptoError("The system's random number generator failed.");
        }
        offset += static_cast<std::size_t>(chunk);
    }
}

} // namespace Platform
