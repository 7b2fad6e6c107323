/*
 * Pins down the parsing and formatting helpers behind sign-in. These cover the claims read from
 * unsigned tokens and the order in which account IDs and emails are taken from them. They also
 * cover strict decoding of token answers, reading codes and messages out of OAuth error bodies,
 * form encoding and strict base64. The last tests fix the text of each sign-in error and the
 * mapping from refresh-token error codes to rejection kinds.
 */
#include "DezodiduvOdar/SignIn/OpenAIProPlusTokens.h"

#include "DezodiduvOdar/Base64.h"
#include "DezodiduvOdar/JSONValue.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusAuthError.h"
#include "DezodiduvOdar/SignIn/SignInTestSupport.h"

#include <gtest/gtest.h>

using namespace DezodiduvOdar;
using TestSupport::makeJWT;
using Json = nlohmann::json;

namespace {

constexpr const char* claimKey = "https://api.openai.com/auth";
const std::optional<std::string> none;

TEST(OpenAIProPlusTokensTest, ClaimsGiveTheAccountIDInTheirOrderOfPrecedence) {
    struct Case {
        Json payload;
        std::optional<std::string> accountID;
    };
    // A top-level ID wins even when empty; then the one nested under the claim key; then the first
    // organization's id. A null top-level ID, empty organizations or a foreign claim key give no
    // ID, yet the claims still parse.
    const std::vector<Case> cases = {
        {{{"chatgpt_account_id", "top"}, {claimKey, {{"chatgpt_account_id", "nested"}}}}, "top"},
        {{{"chatgpt_account_id", ""}, {claimKey, {{"chatgpt_account_id", "nested"}}}}, ""},
        {{{claimKey, {{"chatgpt_account_id", "nested"}}}, {"organizations", {{{"id", "org-1"}}}}}, "nested"},
        {{{"organizations", {{{"id", "org-1"}}, {{"id", "org-2"}}}}}, "org-1"},
        {{{"organizations", Json::array()}}, none},
        {{{"chatgpt_account_id", nullptr}, {"email", "a@b.c"}}, none},
        {{{"https://other.example/auth", {{"chatgpt_account_id", "elsewhere"}}}}, none},
    };
    for (const auto& [payload, accountID] : cases) {
        auto claims = parseClaims(makeJWT(payload), claimKey);
        ASSERT_TRUE(claims) << payload.dump();
        EXPECT_EQ(claims->accountID(), accountID) << payload.dump();
    }
}

TEST(OpenAIProPlusTokensTest, UnreadableTokensHaveNoClaims) {
    // The payload of an empty JSON object, which parses to claims with nothing in them.
    std::string payload = base64URLEncoded(std::vector<std::uint8_t>{'{', '}'});
    // The token is split on '.' with empty pieces dropped, and exactly three pieces must remain.
    // The middle piece must decode to a JSON object whose known members have the right types. A
    // wrongly typed member makes the whole parse fail, unlike the null ID above.
    const std::vector<std::string> tokens = {
        "a..b",                  // the empty middle piece is dropped: two pieces
        "a." + payload + ".b.c", // four pieces
        "a." + payload + "x.b",  // length 1 modulo 4 after the padding
        "a.!!!!.b",              // outside the alphabet
        "a." + base64URLEncoded(std::vector<std::uint8_t>{'[', ']'}) + ".b", // not an object
        makeJWT({{"chatgpt_account_id", 7}}),
        makeJWT({{"organizations", {{{"name", "no id"}}}}}),
        makeJWT({{"email", true}}),
        makeJWT({{claimKey, "not an object"}}),
    };
    for (const auto& token : tokens) {
        EXPECT_FALSE(parseClaims(token, claimKey)) << token;
    }
    EXPECT_TRUE(parseClaims("a." + payload + ".b", claimKey));
    // Leading, doubled and trailing dots still leave three non-empty pieces, so this parses.
    EXPECT_TRUE(parseClaims(".a." + payload + "..b.", claimKey)); // empty pieces are dropped
}

// The ID token is asked first. Its empty email and empty organizations count as giving nothing, so
// both answers fall through to the access token's claims.
TEST(OpenAIProPlusTokensTest, AnswersGiveTheIDTokensClaimsFirst) {
    TokenResponse answer;
    answer.idToken = makeJWT({{"email", ""}, {"organizations", Json::array()}});
    answer.accessToken = makeJWT({{"email", "access@example.com"}, {"chatgpt_account_id", "acct-access"}});
    EXPECT_EQ(extractEmail(answer, claimKey), "access@example.com");
    EXPECT_EQ(extractAccountID(answer, claimKey), "acct-access");

    answer.idToken = makeJWT({{"email", "id@example.com"}, {"chatgpt_account_id", "acct-id"}});
    EXPECT_EQ(extractEmail(answer, claimKey), "id@example.com");
    EXPECT_EQ(extractAccountID(answer, claimKey), "acct-id");

    // With no ID token and an access token that is not a JWT, both lookups give nothing rather
    // than throwing.
    answer.idToken.reset();
    answer.accessToken = "opaque-token";
    EXPECT_EQ(extractEmail(answer, claimKey), none);
    EXPECT_EQ(extractAccountID(answer, claimKey), none);
}

// A missing or non-string access_token, a non-integer expires_in, a non-string id_token, a
// non-object body or non-JSON text all throw. A null id_token reads as absent, and unknown members
// such as scope are ignored.
TEST(OpenAIProPlusTokensTest, TokenAnswersDecodeStrictly) {
    auto full = TokenResponse::decode(
        R"({"access_token":"at","refresh_token":"rt","id_token":null,"expires_in":7200,"scope":"x"})");
    EXPECT_EQ(full.accessToken, "at");
    EXPECT_EQ(full.refreshToken, "rt");
    EXPECT_EQ(full.idToken, none);
    EXPECT_EQ(full.expiresIn, 7200);
    for (const char* body :
         {R"({"refresh_token":"rt"})", R"({"access_token":5})",
          R"({"access_token":"at","expires_in":"3600"})", R"({"access_token":"at","expires_in":1.5})",
          R"({"access_token":"at","id_token":1})", "[]", "not json"}) {
        EXPECT_THROW(TokenResponse::decode(body), JSONDecodingError) << body;
    }
}

TEST(OpenAIProPlusTokensTest, OAuthErrorBodiesGiveCodeAndMessage) {
    struct Case {
        const char* body;
        std::optional<std::string> code;
        std::optional<std::string> message;
    };
    // With an error object, its string code wins over its type, and only its own string message
    // counts; outside error_description is ignored. With a string error, a string top-level code
    // wins over it, and error_description wins over message. Bodies that are not JSON objects give
    // neither.
    const std::vector<Case> cases = {
        {R"({"error":{"code":"refresh_token_expired","message":"Expired."}})", "refresh_token_expired",
         "Expired."},
        {R"({"error":{"type":"invalid_request_error"},"error_description":"ignored"})",
         "invalid_request_error", none},
        {R"({"error":{"code":5,"type":"t","message":7}})", "t", none},
        {R"({"error":"invalid_grant","error_description":"Bad grant.","message":"other"})", "invalid_grant",
         "Bad grant."},
        {R"({"code":"c","error":"e","message":"m"})", "c", "m"},
        {R"({"code":1,"error":"e"})", "e", none},
        {R"({"error":3})", none, none},
        {"[]", none, none},
        {"", none, none},
        {"<html>Bad gateway</html>", none, none},
    };
    for (const auto& [body, code, message] : cases) {
        auto parsed = parseOAuthError(body);
        EXPECT_EQ(parsed.code, code) << body;
        EXPECT_EQ(parsed.message, message) << body;
    }
}

TEST(OpenAIProPlusTokensTest, FormBodiesEscapeEverythingButUnreservedCharacters) {
    URLSearchParams form({{"refresh_token", "a+b/c:d=e&f g~h.i_j-k"}, {"client_id", "app_X"}, {"ü", ""}});
    // Only letters, digits and "-._~" pass unescaped. A space becomes %20, not '+', and non-ASCII
    // text is escaped byte by byte in UTF-8. Pairs keep their given order, and an empty value
    // keeps its '='.
    EXPECT_EQ(form.body(), "refresh_token=a%2Bb%2Fc%3Ad%3De%26f%20g~h.i_j-k&client_id=app_X&%C3%BC=");
    EXPECT_EQ(URLSearchParams({}).body(), "");
}

// The standard alphabet with padding is required, and the length must be a multiple of 4. '=' may
// only end the text, and '-', '_' and spaces are refused. Empty text decodes to an empty vector,
// not to a failure.
TEST(OpenAIProPlusTokensTest, StrictBase64RefusesWhatIsNotCanonicalInShape) {
    EXPECT_EQ(base64Decoded("aGk="), (std::vector<std::uint8_t>{'h', 'i'}));
    EXPECT_EQ(base64Decoded("aGVsbG8h"), (std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o', '!'}));
    EXPECT_EQ(base64Decoded(""), std::vector<std::uint8_t>{});
    for (const char* text : {"aGk", "a=Gk", "aG=k", "====", "aGk=aGk=", "aG-_", "aGk ="}) {
        EXPECT_FALSE(base64Decoded(text)) << text;
    }
}

TEST(OpenAIProPlusAuthErrorTest, DescriptionsAndUserFacingMessages) {
    struct Case {
        OpenAIProPlusAuthError error;
        std::string description;
        std::string userFacingMessage;
    };
    // An empty expected message in the table below means the user-facing message equals the
    // description.
    const std::string reconnect = " Reconnect OpenAI Pro/Plus in Settings.";
    const std::vector<Case> cases = {
        {OpenAIProPlusAuthError::tokenExchangeFailed(400), "OpenAI token exchange failed (400).", ""},
        {OpenAIProPlusAuthError::tokenRefreshFailed(401, "", ""), "OpenAI token refresh failed (HTTP 401).",
         ""},
        {OpenAIProPlusAuthError::tokenRefreshFailed(401, "invalid_grant", none),
         "OpenAI token refresh failed (HTTP 401, invalid_grant).", ""},
        {OpenAIProPlusAuthError::tokenRefreshFailed(500, none, "Try later"),
         "OpenAI token refresh failed (HTTP 500): Try later", ""},
        {OpenAIProPlusAuthError::refreshTokenRejected(OpenAIProPlusRefreshTokenRejection::expired,
                                                      "refresh_token_expired"),
         "OpenAI rejected the stored refresh token (refresh_token_expired).",
         "Your OpenAI sign-in has expired." + reconnect},
        {OpenAIProPlusAuthError::refreshTokenRejected(OpenAIProPlusRefreshTokenRejection::revoked,
                                                      "refresh_token_invalidated"),
         "OpenAI rejected the stored refresh token (refresh_token_invalidated).",
         "Your OpenAI sign-in was revoked." + reconnect},
        {OpenAIProPlusAuthError::refreshTokenRejected(OpenAIProPlusRefreshTokenRejection::reused,
                                                      "refresh_token_reused"),
         "OpenAI rejected the stored refresh token (refresh_token_reused).",
         "Your OpenAI sign-in is no longer valid." + reconnect},
        {OpenAIProPlusAuthError::alreadyAuthorizing(), "A login flow is already in progress.", ""},
        {OpenAIProPlusAuthError::callbackTimeout(), "Timed out waiting for the OpenAI login callback.", ""},
        {OpenAIProPlusAuthError::invalidCallback(), "Received an invalid callback from OpenAI.", ""},
        {OpenAIProPlusAuthError::invalidState(), "OpenAI returned an invalid state value.", ""},
        {OpenAIProPlusAuthError::loginCanceled(), "OpenAI login was canceled.", ""},
        {OpenAIProPlusAuthError::missingAuthorizationCode(), "OpenAI did not return an authorization code.",
         ""},
        {OpenAIProPlusAuthError::notConnected(), "OpenAI Pro/Plus is not connected.",
         "OpenAI Pro/Plus is not connected. Connect it in Settings."},
        {OpenAIProPlusAuthError::deviceAuthorizationFailed(), "OpenAI device authorization failed.", ""},
    };
    // Only the three refresh-token rejections and notConnected add guidance for the user; the rest
    // show their description unchanged.
    for (const auto& [error, description, userFacingMessage] : cases) {
        EXPECT_EQ(error.description(), description);
        EXPECT_EQ(error.userFacingMessage(), userFacingMessage.empty() ? description : userFacingMessage)
            << description;
    }
}

TEST(OpenAIProPlusAuthErrorTest, RejectionKindsMatchCodesExactly) {
    EXPECT_EQ(refreshTokenRejectionFromErrorCode("refresh_token_expired"),
              OpenAIProPlusRefreshTokenRejection::expired);
    EXPECT_EQ(refreshTokenRejectionFromErrorCode("refresh_token_reused"),
              OpenAIProPlusRefreshTokenRejection::reused);
    EXPECT_EQ(refreshTokenRejectionFromErrorCode("refresh_token_invalidated"),
              OpenAIProPlusRefreshTokenRejection::revoked);
    // The invalid-grant kind exists for this code alone; it has no row in the message table above.
    EXPECT_EQ(refreshTokenRejectionFromErrorCode("invalid_grant"),
              OpenAIProPlusRefreshTokenRejection::invalidGrant);
    // Matching is exact and case-sensitive: a trailing space, an empty code or a bare "expired"
    // gives no rejection kind.
    for (const char* code : {"Invalid_Grant", "INVALID_GRANT", "invalid_grant ", "", "expired"}) {
        EXPECT_FALSE(refreshTokenRejectionFromErrorCode(code)) << code;
    }
}

} // namespace
