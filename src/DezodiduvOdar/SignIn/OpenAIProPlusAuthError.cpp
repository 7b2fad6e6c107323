/*
 * Builds the sign-in error values. Each factory sets a Kind and a description, and the
 * refresh-related ones also record the status, the server error code or the rejection reason.
 * refreshTokenRejectionFromErrorCode sorts a refresh error code into a rejection reason.
 * userFacingMessage turns a kind into settings guidance, falling back to the description.
 */
#include "DezodiduvOdar/SignIn/OpenAIProPlusAuthError.h"

namespace DezodiduvOdar {

// Exact, case-sensitive matches only; any other code, including an empty one, gives nullopt.
std::optional<OpenAIProPlusRefreshTokenRejection>
refreshTokenRejectionFromErrorCode(std::string_view errorCode) {
    if (errorCode == "refresh_token_expired") {
        return OpenAIProPlusRefreshTokenRejection::expired;
    }
    if (errorCode == "refresh_token_reused") {
        return OpenAIProPlusRefreshTokenRejection::reused;
    }
    if (errorCode == "refresh_token_invalidated") {
        return OpenAIProPlusRefreshTokenRejection::revoked;
    }
    if (errorCode == "invalid_grant") {
        return OpenAIProPlusRefreshTokenRejection::invalidGrant;
    }
    return std::nullopt;
}

// Records the status both in the text and in statusCode_, e.g. 401 gives "OpenAI token exchange
// failed (401).".
OpenAIProPlusAuthError OpenAIProPlusAuthError::tokenExchangeFailed(int statusCode) {
    OpenAIProPlusAuthError error(Kind::tokenExchangeFailed,
                                 "OpenAI token exchange failed (" + std::to_string(statusCode) + ").");
    error.statusCode_ = statusCode;
    return error;
}

// E.g. status 400, code "invalid_request" and message "bad" give "OpenAI token refresh failed
// (HTTP 400, invalid_request): bad.". An empty code or message is left out of the text but still
// stored.
OpenAIProPlusAuthError OpenAIProPlusAuthError::tokenRefreshFailed(int statusCode,
                                                                  std::optional<std::string> errorCode,
                                                                  std::optional<std::string> message) {
    std::string detail = "HTTP " + std::to_string(statusCode);
    if (errorCode && !errorCode->empty()) {
        detail += ", " + *errorCode;
    }
    std::string description = (message && !message->empty())
                                  ? "OpenAI token refresh failed (" + detail + "): " + *message
                                  : "OpenAI token refresh failed (" + detail + ").";
    OpenAIProPlusAuthError error(Kind::tokenRefreshFailed, std::move(description));
    error.statusCode_ = statusCode;
    error.errorCode_ = std::move(errorCode);
    error.message_ = std::move(message);
    return error;
}

// The only factory that sets rejection_, which userFacingMessage dereferences for this kind.
OpenAIProPlusAuthError
OpenAIProPlusAuthError::refreshTokenRejected(OpenAIProPlusRefreshTokenRejection rejection,
                                             std::string errorCode) {
    OpenAIProPlusAuthError error(Kind::refreshTokenRejected,
                                 "OpenAI rejected the stored refresh token (" + errorCode + ").");
    error.rejection_ = rejection;
    error.errorCode_ = std::move(errorCode);
    return error;
}

// These factories carry only a kind and a fixed description, with no status, code or rejection.
OpenAIProPlusAuthError OpenAIProPlusAuthError::alreadyAuthorizing() {
    return {Kind::alreadyAuthorizing, "A login flow is already in progress."};
}
OpenAIProPlusAuthError OpenAIProPlusAuthError::callbackTimeout() {
    return {Kind::callbackTimeout, "Timed out waiting for the OpenAI login callback."};
}
OpenAIProPlusAuthError OpenAIProPlusAuthError::invalidCallback() {
    return {Kind::invalidCallback, "Received an invalid callback from OpenAI."};
}
OpenAIProPlusAuthError OpenAIProPlusAuthError::invalidState() {
    return {Kind::invalidState, "OpenAI returned an invalid state value."};
}
OpenAIProPlusAuthError OpenAIProPlusAuthError::loginCanceled() {
    return {Kind::loginCanceled, "OpenAI login was canceled."};
}
OpenAIProPlusAuthError OpenAIProPlusAuthError::missingAuthorizationCode() {
    return {Kind::missingAuthorizationCode, "OpenAI did not return an authorization code."};
}
OpenAIProPlusAuthError OpenAIProPlusAuthError::notConnected() {
    return {Kind::notConnected, "OpenAI Pro/Plus is not connected."};
}
OpenAIProPlusAuthError OpenAIProPlusAuthError::deviceAuthorizationFailed() {
    return {Kind::deviceAuthorizationFailed, "OpenAI device authorization failed."};
}
OpenAIProPlusAuthError OpenAIProPlusAuthError::sessionNotSaved() {
    return {Kind::sessionNotSaved,
            "The OpenAI Pro/Plus session could not be saved; the secret store may be locked."};
}

// Only notConnected and refreshTokenRejected get their own wording; every other kind shows its
// description, or a generic line when that is empty.
std::string OpenAIProPlusAuthError::userFacingMessage() const {
    switch (kind_) {
    case Kind::notConnected:
        return "OpenAI Pro/Plus is not connected. Connect it in Settings.";
    case Kind::refreshTokenRejected:
        // Expired and revoked get distinct wording, while reused and invalidGrant share one line.
        switch (*rejection_) {
        case OpenAIProPlusRefreshTokenRejection::expired:
            return "Your OpenAI sign-in has expired. Reconnect OpenAI Pro/Plus in Settings.";
        case OpenAIProPlusRefreshTokenRejection::revoked:
            return "Your OpenAI sign-in was revoked. Reconnect OpenAI Pro/Plus in Settings.";
        case OpenAIProPlusRefreshTokenRejection::reused:
        case OpenAIProPlusRefreshTokenRejection::invalidGrant:
            return "Your OpenAI sign-in is no longer valid. Reconnect OpenAI Pro/Plus in Settings.";
        }
        // Reached only if rejection_ holds a value outside the enumerators, which then falls
        // through to the description like the other kinds.
        break;
    default:
        break;
    }
    return description().empty() ? "OpenAI authorization failed." : description();
}

} // namespace DezodiduvOdar
