#pragma once

#include "Platform/Crypto/Crypto.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace Platform {

// Predictable randomness for tests: queued bytes are handed out first, then the bytes of a
// counter (0, 1, 2...). SHA-256 is the real one.
class FakeCrypto final : public Crypto {
public:
    Sha256Digest sha256(std::span<const std::uint8_t> bytes) const override;
    void randomBytes(std::span<std::uint8_t> bytes) override;

    void enqueueRandomBytes(std::vector<std::uint8_t> bytes);
    // Every later request fails with CryptoError while set.
    void setFailing(bool failing);

private:
    std::mutex mutex_;
    std::deque<std::uint8_t> queued_;
    std::uint8_t counter_ = 0;
    bool failing_ = false;
};

} // namespace Platform
