/*
 * Makes the secrets of a PKCE browser sign-in. randomString draws a verifier by rejection sampling
 * over secure random bytes, fromVerifier hashes it with SHA-256 into a base64url challenge, and
 * generate chains the two. generateState encodes 32 fresh random bytes.
 */
#include "DezodiduvOdar/SignIn/OpenAIProPlusPKCE.h"

#include "DezodiduvOdar/Base64.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace DezodiduvOdar {

namespace {

constexpr std::string_view verifierAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
// The largest multiple of 66 a byte can hold: bytes from here up are drawn again, so every
// character is equally likely.
constexpr unsigned unbiasedLimit = 256 / verifierAlphabet.size() * verifierAlphabet.size();

} // namespace

PKCECodes PKCECodes::generate(Platform::Crypto& crypto) {
    return fromVerifier(randomString(crypto, 43), crypto);
}

PKCECodes PKCECodes::fromVerifier(std::string verifier, const Platform::Crypto& crypto) {
    auto digest =
        crypto.sha256(std::span(reinterpret_cast<const std::uint8_t*>(verifier.data()), verifier.size()));
    std::string challenge = base64URLEncoded(digest);
    return {std::move(verifier), std::move(challenge)};
}

std::string PKCECodes::randomString(Platform::Crypto& crypto, std::size_t length) {
    std::string out;
    out.reserve(length);
    std::array<std::uint8_t, 64> bytes{};
    while (out.size() < length) {
        crypto.randomBytes(bytes);
        for (std::uint8_t byte : bytes) {
            // Bytes from 198 up are dropped, since 256 / 66 * 66 is 198. A kept byte picks index
            // byte % 66, so 130 gives index 64, which is '_'. One 64-byte batch may leave the
            // string short, so the outer loop draws more.
            if (byte < unbiasedLimit && out.size() < length) {
                out.push_back(verifierAlphabet[byte % verifierAlphabet.size()]);
            }
        }
    }
    return out;
}

std::string generateState(Platform::Crypto& crypto) {
    std::array<std::uint8_t, 32> bytes{};
    crypto.randomBytes(bytes);
    return base64URLEncoded(bytes);
}

} // namespace DezodiduvOdar
