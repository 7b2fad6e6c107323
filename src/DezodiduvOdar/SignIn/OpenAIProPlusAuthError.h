/*
 * Describes the failures of the account sign-in and its token renewal as one Error subclass. A
 * Kind says which failure happened, and some factories also take the HTTP status, the server's
 * OAuth error code and message, or the reason a refresh token was refused. The private constructor
 * sets only the kind and the description handed to Error, so the optional fields start empty, and
 * callers read them through the optional accessors.
 */
#pragma once

#include "DezodiduvOdar/Error.h"

#include <optional>
#include <string>
#include <string_view>

namespace DezodiduvOdar {

// Why the sign-in server refused a stored refresh token.
enum class OpenAIProPlusRefreshTokenRejection { expired, reused, revoked, invalidGrant };

// Maps an OAuth error code exactly (case-sensitive); other codes give none.
std::optional<OpenAIProPlusRefreshTokenRejection>
refreshTokenRejectionFromErrorCode(std::string_view errorCode);

// The failures of the ChatGPT-account sign-in, also met by requests through that account.
class OpenAIProPlusAuthError : public Error {
public:
    enum class Kind {
        tokenExchangeFailed,
        tokenRefreshFailed,
        refreshTokenRejected,
        alreadyAuthorizing,
        callbackTimeout,
        invalidCallback,
        invalidState,
        loginCanceled,
        missingAuthorizationCode,
        notConnected,
        deviceAuthorizationFailed,
        sessionNotSaved,
    };

    static OpenAIProPlusAuthError tokenExchangeFailed(int statusCode);
    static OpenAIProPlusAuthError tokenRefreshFailed(int statusCode, std::optional<std::string> errorCode,
                                                     std::optional<std::string> message);
    static OpenAIProPlusAuthError refreshTokenRejected(OpenAIProPlusRefreshTokenRejection rejection,
                                                       std::string errorCode);
    static OpenAIProPlusAuthError alreadyAuthorizing();
    static OpenAIProPlusAuthError callbackTimeout();
    static OpenAIProPlusAuthError invalidCallback();
    static OpenAIProPlusAuthError invalidState();
    static OpenAIProPlusAuthError loginCanceled();
    static OpenAIProPlusAuthError missingAuthorizationCode();
    static OpenAIProPlusAuthError notConnected();
    static OpenAIProPlusAuthError deviceAuthorizationFailed();
    static OpenAIProPlusAuthError sessionNotSaved();

    Kind kind() const { return kind_; }
    std::string userFacingMessage() const;
    std::optional<int> statusCode() const { return statusCode_; }
    const std::optional<std::string>& errorCode() const { return errorCode_; }
    const std::optional<std::string>& message() const { return message_; }
    std::optional<OpenAIProPlusRefreshTokenRejection> rejection() const { return rejection_; }

private:
    OpenAIProPlusAuthError(Kind kind, std::string description) : Error(std::move(description)), kind_(kind) {}

    Kind kind_;
    // Only tokenExchangeFailed and tokenRefreshFailed receive a status code to record.
    std::optional<int> statusCode_;
    std::optional<std::string> errorCode_;
    std::optional<std::string> message_;
    // Only refreshTokenRejected receives a rejection to record.
    std::optional<OpenAIProPlusRefreshTokenRejection> rejection_;
};

} // namespace DezodiduvOdar
