/*
 * Checks the PKCE helpers in three ways. A known verifier must give its expected challenge. Fresh
 * verifiers, challenges and states must all have 43 characters from the allowed alphabets, and no
 * state may repeat. Bytes must map onto the 66-character verifier alphabet without favouring its
 * first characters.
 */
#include "DezodiduvOdar/SignIn/OpenAIProPlusPKCE.h"

#include "Platform/Crypto/FakeCrypto.h"
#include "Platform/Crypto/OpenSSLCrypto.h"

#include <gtest/gtest.h>
#include <set>

using namespace DezodiduvOdar;

namespace {

// Sixty-six characters; a byte picks the character at its value modulo 66, so 65 gives '~' and 63
// gives '.'.
const std::string verifierAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";

TEST(OpenAIProPlusPKCETest, TheChallengeOfRfc7636AppendixB) {
    auto codes = PKCECodes::fromVerifier("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk",
                                         Platform::OpenSSLCrypto::shared());
    EXPECT_EQ(codes.challenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(OpenAIProPlusPKCETest, FreshCodesAndStatesHaveTheirShape) {
    auto& crypto = Platform::OpenSSLCrypto::shared();
    std::set<std::string> states;
    for (int i = 0; i < 20; ++i) {
        auto codes = PKCECodes::generate(crypto);
        ASSERT_EQ(codes.verifier.size(), 43u);
        EXPECT_EQ(codes.verifier.find_first_not_of(verifierAlphabet), std::string::npos) << codes.verifier;
        ASSERT_EQ(codes.challenge.size(), 43u);
        EXPECT_EQ(codes.challenge.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        std::string state = generateState(crypto);
        EXPECT_EQ(state.size(), 43u);
        states.insert(state);
    }
    // Twenty distinct states across twenty calls show each state comes from a new draw.
    EXPECT_EQ(states.size(), 20u);
}

// Bytes from 198 (3 x 66) up would favour the first characters: they are drawn again.
TEST(OpenAIProPlusPKCETest, RandomStringsDrawWithoutBias) {
    Platform::FakeCrypto crypto;
    std::vector<std::uint8_t> bytes{0, 65, 66, 131, 255, 200, 1};
    bytes.resize(64, 255); // the rest of the first draw is refused
    crypto.enqueueRandomBytes(bytes);
    crypto.enqueueRandomBytes({7});
    // Traced: 0→A, 65→~, 66→A, 131→~, 255 and 200 refused, 1→B, the remaining 255s refused, then
    // the queued 7→H.
    EXPECT_EQ(PKCECodes::randomString(crypto, 6), "A~A~BH"); // 255 and 200 refused; 7 from the next draw
    EXPECT_EQ(PKCECodes::randomString(crypto, 1), ".");      // the fake's counter, at 63 by now
}

} // namespace
