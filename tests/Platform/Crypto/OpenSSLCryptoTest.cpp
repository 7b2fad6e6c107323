/*
 * Checks the shared OpenSSL-backed service: SHA-256 of two fixed inputs, one of them empty,
 * against expected hex digests, and two random fills that must differ.
 */
#include "Platform/Crypto/OpenSSLCrypto.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Lower-case hex, high nibble first, so a byte 0xba gives "ba".
std::string hex(const Platform::Sha256Digest& digest) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto byte : digest) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0F]);
    }
    return out;
}

TEST(OpenSSLCryptoTest, Sha256OfKnownTextsAndFreshRandomBytes) {
    auto& crypto = Platform::OpenSSLCrypto::shared();
    const std::string abc = "abc";
    EXPECT_EQ(hex(crypto.sha256(std::span(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(crypto.sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    std::array<std::uint8_t, 32> first{};
    std::array<std::uint8_t, 32> second{};
    crypto.randomBytes(first);
    crypto.randomBytes(second);
    // Two 32-byte fills from a working generator would match only with vanishing likelihood.
    EXPECT_NE(first, second);
}

} // namespace
