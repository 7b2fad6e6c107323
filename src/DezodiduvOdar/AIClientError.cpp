/*
 * Builds the client's error values. Each named constructor writes a description for the log and
 * keeps the kind, status code, server message and response summary for callers. A server message
 * passes through bounded first, so invalid UTF-8 is replaced and an overlong text is cut with an
 * ellipsis before it reaches the description or the stored message. userFacingMessage and
 * statusCode read the stored kind back. transportFailureMessage maps transport error kinds to
 * status-line sentences.
 */
#include "DezodiduvOdar/AIClientError.h"

#include "DezodiduvOdar/GraphemeClusters.h"
#include "DezodiduvOdar/TextUtilities.h"

namespace DezodiduvOdar {

namespace {

// An absent message comes back as it is. A message of at most maximumMessageLength bytes is kept
// whole, because that many bytes cannot hold more characters than the limit. Example: a 600-byte
// ASCII message keeps its first 500 characters followed by the three-byte ellipsis.
std::optional<std::string> bounded(std::optional<std::string> message) {
    if (!message) {
        return message;
    }
    // The text is sanitized before it is measured, so the length check and the prefix below see
    // the same text that is stored.
    if (!isValidUtf8(*message)) {
        message = sanitizedUtf8(*message);
    }
    if (message->size() <= AIClientError::maximumMessageLength) { // a byte count bounds the characters
        return message;
    }
    std::string_view prefix = graphemeClusterPrefix(*message, AIClientError::maximumMessageLength);
    // A message over the byte limit can still be within the character limit, for example 300
    // two-byte characters, which are 600 bytes but 300 clusters. Such a message is kept whole,
    // with no ellipsis.
    if (prefix.size() == message->size()) {
        return message;
    }
    return std::string(prefix) + "\xE2\x80\xA6"; // an ellipsis
}

} // namespace

AIClientError::AIClientError(Kind kind, std::string description, std::optional<int> statusCode,
                             std::optional<std::string> message, std::optional<std::string> responseSummary)
    : Error(std::move(description)), kind_(kind), statusCode_(statusCode), message_(std::move(message)),
      responseSummary_(std::move(responseSummary)) {}

// The message is bounded before the description is built, so both carry the same cut text.
AIClientError AIClientError::requestFailed(int statusCode, std::optional<std::string> message,
                                           std::optional<std::string> responseSummary) {
    message = bounded(std::move(message));
    // An empty message counts as none here but is still stored. Example: status 429 with "Rate
    // limited" gives "Request failed (429): Rate limited"; with no message it gives "Request
    // failed (429).".
    std::string description = (message && !message->empty())
                                  ? "Request failed (" + std::to_string(statusCode) + "): " + *message
                                  : "Request failed (" + std::to_string(statusCode) + ").";
    return AIClientError(Kind::requestFailed, std::move(description), statusCode, std::move(message),
                         std::move(responseSummary));
}

// Takes no status code, so statusCode reports none for this kind.
AIClientError AIClientError::decodingFailed(std::optional<std::string> message,
                                            std::optional<std::string> responseSummary) {
    message = bounded(std::move(message));
    std::string description = (message && !message->empty()) ? "Failed to decode response: " + *message
                                                             : "Failed to decode response.";
    return AIClientError(Kind::decodingFailed, std::move(description), std::nullopt, std::move(message),
                         std::move(responseSummary));
}

AIClientError AIClientError::unknownProvider(const std::string& providerID) {
    return AIClientError(Kind::unknownProvider, "Unknown provider: " + providerID + ".", std::nullopt,
                         std::nullopt, std::nullopt);
}

AIClientError AIClientError::invalidResponse() {
    return AIClientError(Kind::invalidResponse, "Invalid response from server.", std::nullopt, std::nullopt,
                         std::nullopt);
}

AIClientError AIClientError::emptyResponse() {
    return AIClientError(Kind::emptyResponse, "Empty response from server.", std::nullopt, std::nullopt,
                         std::nullopt);
}

// Only a requestFailed error with a non-empty server message shows that message. A decodingFailed
// message never reaches this line, and it falls to the generic sentence.
std::string AIClientError::userFacingMessage() const {
    if (kind_ == Kind::requestFailed && message_ && !message_->empty()) {
        return *message_;
    }
    if (kind_ == Kind::unknownProvider) {
        return "Unknown provider. Please update your Preferences.";
    }
    return "Request failed. Please try again.";
}

// The stored code is reported only for requestFailed; the other factories store none in any case.
std::optional<int> AIClientError::statusCode() const {
    return kind_ == Kind::requestFailed ? statusCode_ : std::nullopt;
}

// Each common kind maps to a fixed sentence. Cancelled, unsupportedURL and other give nothing, so
// the caller shows the error's own text.
std::optional<std::string> transportFailureMessage(const Platform::HttpError& error) {
    using Kind = Platform::HttpError::Kind;
    switch (error.kind()) {
    case Kind::timedOut:
        return "The server did not answer in time.";
    case Kind::cannotFindHost:
        return "The server's address could not be found.";
    case Kind::cannotConnect:
        return "Could not connect to the server.";
    case Kind::connectionLost:
        return "The connection closed before the answer was complete.";
    case Kind::secureConnectionFailed:
        return "A secure connection to the server could not be made.";
    case Kind::badServerResponse:
        return "The server's answer could not be read.";
    case Kind::cancelled:
    case Kind::unsupportedURL:
    case Kind::other:
        return std::nullopt;
    }
    // Reached only for a value outside the listed enumerators, so the function returns on every
    // path.
    return std::nullopt;
}

} // namespace DezodiduvOdar
