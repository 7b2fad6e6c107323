/*
 * Decodes the two JSON answers of a device-code sign-in: first the device auth id, user code,
 * optional interval text and expiry, then the authorization code and verifier. intervalSeconds()
 * reads the interval text and falls back to the default when it is unusable. pollWait() adds three
 * seconds to it and clamps the result to what nanoseconds can hold.
 */
#include "DezodiduvOdar/SignIn/OpenAIProPlusDeviceCode.h"

#include "DezodiduvOdar/JSONValue.h"

#include <charconv>
#include <cmath>

namespace DezodiduvOdar {

namespace {

// Used only for its throw; the callers ignore the returned reference.
const JSONValue& objectRoot(const JSONValue& root) {
    if (!root.objectValue()) {
        throw JSONDecodingError("The answer is not a JSON object.");
    }
    return root;
}

std::string requiredText(const JSONValue& object, std::string_view key) {
    const JSONValue* value = object.member(key);
    if (!value || !value->stringValue()) {
        throw JSONDecodingError("The answer has no text \"" + std::string(key) + "\".");
    }
    return *value->stringValue();
}

} // namespace

DeviceUserCodeResponse DeviceUserCodeResponse::decode(std::string_view json) {
    JSONValue root = JSONValue::parse(json);
    objectRoot(root);
    DeviceUserCodeResponse response;
    response.deviceAuthID = requiredText(root, "device_auth_id");
    response.userCode = requiredText(root, "user_code");
    // An absent or null interval leaves the text empty, which intervalSeconds() reads as the
    // default. Any other non-string type throws.
    if (const JSONValue* interval = root.member("interval"); interval && !interval->isNull()) {
        if (!interval->stringValue()) {
            throw JSONDecodingError("\"interval\" is not text.");
        }
        response.interval = *interval->stringValue();
    }
    // An unusable expires_in is ignored rather than rejected: a non-number, non-finite,
    // non-positive or 1e9-or-more value. A fractional value is truncated, so 599.9 becomes 599.
    if (const JSONValue* expiresIn = root.member("expires_in"); expiresIn && expiresIn->numberValue()) {
        double seconds = *expiresIn->numberValue();
        if (std::isfinite(seconds) && seconds > 0 && seconds < 1e9) {
            response.expiresIn = static_cast<std::int64_t>(seconds);
        }
    }
    return response;
}

// Accepts plain digits with at most one leading '+'. For example, "+5" gives 5. "", "+", "+-5",
// "-1", "5s" and an out-of-range number all give defaultIntervalSeconds.
std::uint64_t DeviceUserCodeResponse::intervalSeconds() const {
    std::string_view text = interval;
    if (text.empty()) {
        return defaultIntervalSeconds;
    }
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-' || text.front() == '+') {
            return defaultIntervalSeconds;
        }
    }
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) {
        return defaultIntervalSeconds;
    }
    return static_cast<std::uint64_t>(value);
}

std::chrono::seconds DeviceUserCodeResponse::pollWait() const {
    // The most whole seconds that std::chrono::nanoseconds can hold, so the returned wait can be
    // converted to nanoseconds without overflow.
    constexpr auto longest =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds::max());
    // For example, interval "5" gives a wait of 8 seconds.
    std::uint64_t seconds = intervalSeconds() + 3; // at most 2^63 + 2: no wrap-around
    return seconds > static_cast<std::uint64_t>(longest.count()) ? longest : std::chrono::seconds(seconds);
}

DeviceAuthorizationCodeResponse DeviceAuthorizationCodeResponse::decode(std::string_view json) {
    JSONValue root = JSONValue::parse(json);
    objectRoot(root);
    // Both members are required strings; a missing one throws JSONDecodingError.
    return {requiredText(root, "authorization_code"), requiredText(root, "code_verifier")};
}

} // namespace DezodiduvOdar
