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
    // Intervals above this are taken for minutes or garbage, not seconds.
    static constexpr std::uint64_t longestIntervalSeconds = 60;

    std::string deviceAuthID;              // "device_auth_id"
    std::string userCode;                  // "user_code"
    std::string interval;                  // "interval": decimal digits inside a JSON string
    std::optional<std::int64_t> expiresIn; // "expires_in", seconds, when the server sends it

    // "device_auth_id" and "user_code" are required text; "interval" is text when present (a
    // number fails the answer); anything else throws JSONDecodingError.
    static DeviceUserCodeResponse decode(std::string_view json);

    // The interval as seconds: a signed decimal integer ("+"/"-", digits only); empty, unreadable,
    // negative and overlong (above longestIntervalSeconds) texts give the default; 0 stays 0.
    std::uint64_t intervalSeconds() const;
    // The wait between polls: the interval plus 3 seconds.
    std::chrono::seconds pollWait() const;
};

// The device-token endpoint's answer once the user has approved.
struct DeviceAuthorizationCodeResponse {
    std::string authorizationCode; // "authorization_code"
    std::string codeVerifier;      // "code_verifier"

    static DeviceAuthorizationCodeResponse decode(std::string_view json);
};

} // namespace DezodiduvOdar
