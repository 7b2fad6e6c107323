#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace DezodiduvOdar {

// The user-code endpoint's answer.
struct DeviceUserCodeResponse {
    // The poll interval the server asks for when it names none, or one that makes no sense.
    static constexpr std::uint64_t defaultIntervalSeconds = 5;

    std::string deviceAuthID;              // "device_auth_id"
    std::string userCode;                  // "user_code"
    std::string interval;                  // "interval": decimal digits inside a JSON string
    std::optional<std::int64_t> expiresIn; // "expires_in", seconds, when the server sends it

    // "device_auth_id" and "user_code" are required text; "interval" is text when present (a
    // number fails the answer); anything else throws JSONDecodingError.
    static DeviceUserCodeResponse decode(std::string_view json);

    // The interval as seconds: a signed decimal integer ("+"/"-", digits only); empty, unreadable
    // (out of range too) and negative texts give the default; any other value is used as it is.
    std::uint64_t intervalSeconds() const;
    // The wait between polls: the interval plus 3 seconds, at most what a count of nanoseconds
    // holds (polling ends at the code's expiry long before such a wait would pass).
    std::chrono::seconds pollWait() const;
};

// The device-token endpoint's answer once the user has approved.
struct DeviceAuthorizationCodeResponse {
    std::string authorizationCode; // "authorization_code"
    std::string codeVerifier;      // "code_verifier"

    static DeviceAuthorizationCodeResponse decode(std::string_view json);
};

} // namespace DezodiduvOdar
