#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace DezodiduvOdar {

// The token endpoint's JSON answer to every grant (refresh, authorization code, device code).
struct TokenResponse {
    std::optional<std::string> idToken; // "id_token"
    std::string accessToken;            // "access_token", required
    std::optional<std::string> refreshToken;
    std::optional<std::int64_t> expiresIn; // seconds

    // A missing "access_token", a listed member of another JSON type (a fraction for
    // "expires_in") or a body that is no JSON object throws JSONDecodingError; null counts as
    // absent; other members are ignored.
    static TokenResponse decode(std::string_view json);
};

// The claims read from a JSON web token's payload.
struct TokenClaims {
    struct Organization {
        std::string id;
    };
    struct OpenAIAuth {
        std::optional<std::string> chatgptAccountID;
    };

    std::optional<std::string> chatgptAccountID;
    std::optional<std::vector<Organization>> organizations;
    std::optional<std::string> email;
    std::optional<OpenAIAuth> openAIAuth; // under the namespaced claim key

    // The top-level id when present (even empty), else the namespaced one, else the first
    // organization's id.
    std::optional<std::string> accountID() const;
};

// The payload of a token (header.payload.signature, base64url) decoded; nothing is verified.
// claimKey names the namespaced auth claim. None for anything unreadable.
std::optional<TokenClaims> parseClaims(std::string_view jwt, std::string_view claimKey);
// The id token's account id, else the access token's; none when neither carries one.
std::optional<std::string> extractAccountID(const TokenResponse& response, std::string_view claimKey);
// The id token's non-empty e-mail, else the access token's.
std::optional<std::string> extractEmail(const TokenResponse& response, std::string_view claimKey);

// The code and message of an OAuth error body, nested ({"error": {"code"|"type", "message"}})
// or flat ({"code"|"error", "error_description"|"message"}). Both none for anything else.
struct OAuthErrorBody {
    std::optional<std::string> code;
    std::optional<std::string> message;
};
OAuthErrorBody parseOAuthError(std::string_view body);

// A token-endpoint form body: name=value pairs joined by "&", every byte but ASCII letters,
// digits and "-._~" written as %XX (so "+" is %2B and a space %20).
class URLSearchParams {
public:
    explicit URLSearchParams(std::vector<std::pair<std::string, std::string>> fields)
        : fields_(std::move(fields)) {}
    std::string body() const;

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

} // namespace DezodiduvOdar
