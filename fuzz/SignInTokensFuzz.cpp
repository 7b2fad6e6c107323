// The token and claims readers of the sign-in: token-endpoint answers, device-code answers,
// OAuth error bodies, the stored session and the claims inside a JSON web token (the input both
// as a whole token and as the JSON of its payload).
#include "DezodiduvOdar/Base64.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusAuthSession.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusDeviceCode.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusTokens.h"
#include "FuzzSupport.h"

using namespace DezodiduvOdar;

namespace {

template <class Decode> void tryDecode(Decode&& decode) {
    try {
        decode();
    } catch (const Error&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = Fuzz::bytes(data, size);
    constexpr std::string_view claimKey = "https://api.fuzz.invalid/auth";

    tryDecode([&] {
        TokenResponse response = TokenResponse::decode(text);
        extractAccountID(response, claimKey);
        extractEmail(response, claimKey);
    });
    tryDecode([&] { DeviceUserCodeResponse::decode(text); });
    tryDecode([&] { DeviceAuthorizationCodeResponse::decode(text); });
    tryDecode([&] { OpenAIProPlusAuthSession::decode(text); });
    parseOAuthError(text);

    parseClaims(text, claimKey);
    const std::string token = "eyJhbGciOiJub25lIn0." + base64URLEncoded({data, size}) + ".c2lnbmF0dXJl";
    if (auto claims = parseClaims(token, claimKey)) {
        claims->accountID();
    }
    return 0;
}
