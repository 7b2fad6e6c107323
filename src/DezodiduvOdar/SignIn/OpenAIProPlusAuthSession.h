#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace DezodiduvOdar {

// The stored ChatGPT-account session: the tokens of the sign-in and when the access token
// expires. Kept as JSON in the secret store under the account "openai_pro_plus_oauth_session".
struct OpenAIProPlusAuthSession {
    std::string refreshToken;
    std::string accessToken;
    double expiresAt = 0; // seconds since 1970
    std::optional<std::string> accountID;
    std::optional<std::string> email;

    // {"refreshToken", "accessToken", "expiresAt", "accountID"?, "email"?}; absent optionals are
    // left out.
    std::string encoded() const;
    // Strict: the three required members with their types, optionals absent, null or strings;
    // anything else throws JSONDecodingError. Unknown members are ignored.
    static OpenAIProPlusAuthSession decode(std::string_view json);

    friend bool operator==(const OpenAIProPlusAuthSession&, const OpenAIProPlusAuthSession&) = default;
};

inline constexpr const char* openAIProPlusSessionAccount = "openai_pro_plus_oauth_session";

// Answers the stored account session, or none: a missing or unreadable item, or any store
// failure, all answer none. Never throws, never refreshes, ignores the expiry. The sign-in
// manager implements it; until then the settings store reads the item itself.
class OpenAIProPlusStoredSessionSource {
public:
    virtual ~OpenAIProPlusStoredSessionSource() = default;
    virtual std::optional<OpenAIProPlusAuthSession> storedSession() = 0;
};

} // namespace DezodiduvOdar
