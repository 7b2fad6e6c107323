/*
 * Decodes the token endpoint's answers. TokenResponse::decode checks the JSON body. parseClaims
 * splits a JSON web token and decodes its base64url payload into TokenClaims through decodeClaims.
 * extractAccountID and extractEmail try the id token before the access token. parseOAuthError
 * reads error bodies without ever throwing, and URLSearchParams builds the form bodies sent to the
 * endpoint. Strict members throw JSONDecodingError, which parseClaims turns into none.
 */
#include "DezodiduvOdar/SignIn/OpenAIProPlusTokens.h"

#include "DezodiduvOdar/Base64.h"
#include "DezodiduvOdar/JSONValue.h"
#include "DezodiduvOdar/URL.h"

#include <cmath>
#include <limits>

namespace DezodiduvOdar {

namespace {

// A member that must be text when present; null counts as absent.
std::optional<std::string> optionalText(const JSONValue& object, std::string_view key) {
    const JSONValue* value = object.member(key);
    if (!value || value->isNull()) {
        return std::nullopt;
    }
    if (!value->stringValue()) {
        throw JSONDecodingError("\"" + std::string(key) + "\" is not text.");
    }
    return *value->stringValue();
}

// Unlike optionalText, a missing or non-text member gives nullptr instead of throwing.
const std::string* textMember(const JSONValue& object, std::string_view key) {
    const JSONValue* value = object.member(key);
    return value ? value->stringValue() : nullptr;
}

TokenClaims decodeClaims(const JSONValue& root, std::string_view claimKey) {
    if (!root.objectValue()) {
        throw JSONDecodingError("The token payload is not an object.");
    }
    TokenClaims claims;
    claims.chatgptAccountID = optionalText(root, "chatgpt_account_id");
    claims.email = optionalText(root, "email");
    if (const JSONValue* organizations = root.member("organizations");
        organizations && !organizations->isNull()) {
        if (!organizations->arrayValue()) {
            throw JSONDecodingError("\"organizations\" is not a list.");
        }
        // An empty list still yields an empty vector, which accountID passes over.
        claims.organizations.emplace();
        for (const JSONValue& entry : *organizations->arrayValue()) {
            // An entry that is no object or lacks a text id throws, and parseClaims then drops the
            // whole token, not just the entry.
            const std::string* id = entry.objectValue() ? textMember(entry, "id") : nullptr;
            if (!id) {
                throw JSONDecodingError("An organization has no \"id\".");
            }
            claims.organizations->push_back({*id});
        }
    }
    if (const JSONValue* auth = root.member(claimKey); auth && !auth->isNull()) {
        if (!auth->objectValue()) {
            throw JSONDecodingError("The auth claim is not an object.");
        }
        claims.openAIAuth = TokenClaims::OpenAIAuth{optionalText(*auth, "chatgpt_account_id")};
    }
    return claims;
}

// An unreadable token counts as carrying no id, so the caller falls back to the other token.
std::optional<std::string> claimsAccountID(const std::optional<std::string>& token,
                                           std::string_view claimKey) {
    if (!token) {
        return std::nullopt;
    }
    auto claims = parseClaims(*token, claimKey);
    return claims ? claims->accountID() : std::nullopt;
}

std::optional<std::string> claimsEmail(const std::optional<std::string>& token, std::string_view claimKey) {
    if (!token) {
        return std::nullopt;
    }
    auto claims = parseClaims(*token, claimKey);
    // An empty e-mail counts as none, so extractEmail goes on to the access token.
    if (claims && claims->email && !claims->email->empty()) {
        return claims->email;
    }
    return std::nullopt;
}

} // namespace

TokenResponse TokenResponse::decode(std::string_view json) {
    JSONValue root = JSONValue::parse(json);
    if (!root.objectValue()) {
        throw JSONDecodingError("The token answer is not a JSON object.");
    }
    TokenResponse response;
    auto accessToken = optionalText(root, "access_token");
    if (!accessToken) {
        throw JSONDecodingError("The token answer has no \"access_token\".");
    }
    response.accessToken = std::move(*accessToken);
    response.idToken = optionalText(root, "id_token");
    response.refreshToken = optionalText(root, "refresh_token");
    if (const JSONValue* expiresIn = root.member("expires_in"); expiresIn && !expiresIn->isNull()) {
        const double* seconds = expiresIn->numberValue();
        // Whole numbers up to 9e15 stay below 2^53, so the double holds them exactly and the cast
        // fits int64. 3600.0 gives 3600, and 3600.5 throws.
        if (!seconds || std::trunc(*seconds) != *seconds || std::fabs(*seconds) > 9.0e15) {
            throw JSONDecodingError("\"expires_in\" is not a whole number.");
        }
        response.expiresIn = static_cast<std::int64_t>(*seconds);
    }
    return response;
}

std::optional<std::string> TokenClaims::accountID() const {
    if (chatgptAccountID) {
        return chatgptAccountID;
    }
    if (openAIAuth && openAIAuth->chatgptAccountID) {
        return openAIAuth->chatgptAccountID;
    }
    if (organizations && !organizations->empty()) {
        return organizations->front().id;
    }
    return std::nullopt;
}

std::optional<TokenClaims> parseClaims(std::string_view jwt, std::string_view claimKey) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Empty segments are skipped rather than counted. So "h.p." gives two pieces and is refused,
    // while "h..p.s" still yields three.
    while (start <= jwt.size()) {
        std::size_t dot = jwt.find('.', start);
        std::size_t end = dot == std::string_view::npos ? jwt.size() : dot;
        if (end > start) {
            pieces.push_back(jwt.substr(start, end - start));
        }
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    if (pieces.size() != 3) {
        return std::nullopt;
    }
    // Only the payload is decoded; the header and signature are neither read nor checked.
    std::string payload(pieces[1]);
    for (char& c : payload) {
        if (c == '-') {
            c = '+';
        } else if (c == '_') {
            c = '/';
        }
    }
    // Base64url drops its padding, so the padding is restored here: a 10-character payload gets
    // "==".
    if (std::size_t rest = payload.size() % 4; rest != 0) {
        payload.append(4 - rest, '=');
    }
    auto bytes = base64Decoded(payload);
    if (!bytes) {
        return std::nullopt;
    }
    // Bad JSON or a claim of the wrong type throws, and both end as none.
    try {
        JSONValue root =
            JSONValue::parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        return decodeClaims(root, claimKey);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> extractAccountID(const TokenResponse& response, std::string_view claimKey) {
    // An optional holding an empty id is still truthy. So an id token whose top-level account id
    // is empty wins over the access token.
    if (auto id = claimsAccountID(response.idToken, claimKey)) {
        return id;
    }
    return claimsAccountID(response.accessToken, claimKey);
}

std::optional<std::string> extractEmail(const TokenResponse& response, std::string_view claimKey) {
    if (auto email = claimsEmail(response.idToken, claimKey)) {
        return email;
    }
    return claimsEmail(response.accessToken, claimKey);
}

OAuthErrorBody parseOAuthError(std::string_view body) {
    JSONValue root;
    try {
        root = JSONValue::parse(body);
    } catch (const std::exception&) {
        return {};
    }
    if (!root.objectValue()) {
        return {};
    }
    // Non-text members read as none instead of throwing, since this function never fails.
    auto text = [](const JSONValue& object, std::string_view key) -> std::optional<std::string> {
        const std::string* value = textMember(object, key);
        return value ? std::optional<std::string>(*value) : std::nullopt;
    };
    // A nested error object wins. An "error" that is text falls through to the flat form, so
    // {"error":"invalid_grant","error_description":"x"} gives code invalid_grant and message x.
    if (const JSONValue* error = root.member("error"); error && error->objectValue()) {
        auto code = text(*error, "code");
        if (!code) {
            code = text(*error, "type");
        }
        return {code, text(*error, "message")};
    }
    auto code = text(root, "code");
    if (!code) {
        code = text(root, "error");
    }
    auto message = text(root, "error_description");
    if (!message) {
        message = text(root, "message");
    }
    return {code, message};
}

std::string URLSearchParams::body() const {
    std::string out;
    // Fields keep their order. [(grant_type, refresh_token), (scope, a b)] gives
    // grant_type=refresh_token&scope=a%20b, and no fields give an empty body.
    for (const auto& [name, value] : fields_) {
        if (!out.empty()) {
            out.push_back('&');
        }
        out += percentEncodeQueryValue(name);
        out.push_back('=');
        out += percentEncodeQueryValue(value);
    }
    return out;
}

} // namespace DezodiduvOdar
