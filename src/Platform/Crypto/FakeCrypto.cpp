/*
 * Random bytes come from the queue first, byte by byte, then from an 8-bit counter. A request for
 * 3 bytes with one byte queued yields that byte, then 0 and 1.
 */
#include "Platform/Crypto/FakeCrypto.h"

#include "Platform/Crypto/OpenSSLCrypto.h"

namespace Platform {

Sha256Digest FakeCrypto::sha256(std::span<const std::uint8_t> bytes) const {
    return OpenSSLCrypto::shared().sha256(bytes);
}

void FakeCrypto::randomBytes(std::span<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    // Checked before any byte is filled, so a failing request uses up neither queued bytes nor the
    // counter.
    if (failing_) {
        throw CryptoError("The fake random number generator was told to fail.");
    }
    for (auto& byte : bytes) {
        if (!queued_.empty()) {
            byte = queued_.front();
            queued_.pop_front();
        } else {
            // The counter wraps from 255 back to 0.
            byte = counter_++;
        }
    }
}

void FakeCrypto::enqueueRandomBytes(std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    queued_.insert(queued_.end(), bytes.begin(), bytes.end());
}

void FakeCrypto::setFailing(bool failing) {
    std::lock_guard lock(mutex_);
    failing_ = failing;
}

} // namespace Platform
