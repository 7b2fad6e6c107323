#pragma once

#include "DezodiduvOdar/Error.h"
#include "Platform/Http/HttpTransport.h"

#include <cstddef>
#include <optional>
#include <string>

namespace DezodiduvOdar {

// The AI client's failures. userFacingMessage is what the command bar's status line shows: the
// server's own error text when it sent one, otherwise a generic sentence.
class AIClientError : public Error {
public:
    enum class Kind { requestFailed, decodingFailed, unknownProvider, invalidResponse, emptyResponse };

    // A server's error text reaches status and log lines; a longer one (an HTML page, a dump) is
    // cut to this many characters followed by an ellipsis.
    static constexpr std::size_t maximumMessageLength = 500;

    static AIClientError requestFailed(int statusCode, std::optional<std::string> message,
                                       std::optional<std::string> responseSummary);
    static AIClientError decodingFailed(std::optional<std::string> message,
                                        std::optional<std::string> responseSummary);
    static AIClientError unknownProvider(const std::string& providerID);
    static AIClientError invalidResponse();
    static AIClientError emptyResponse();

    Kind kind() const { return kind_; }
    std::string userFacingMessage() const;
    std::optional<int> statusCode() const;
    const std::optional<std::string>& message() const { return message_; }
    const std::optional<std::string>& responseSummary() const { return responseSummary_; }

private:
    AIClientError(Kind kind, std::string description, std::optional<int> statusCode,
                  std::optional<std::string> message, std::optional<std::string> responseSummary);

    Kind kind_;
    std::optional<int> statusCode_;
    std::optional<std::string> message_;
    std::optional<std::string> responseSummary_;
};

// What the status line says about a transport failure: the common ones in plain words, none for
// the rest (cancellation, a bad URL, the library's own faults), whose text is shown as it is.
// The log keeps the library's text either way.
std::optional<std::string> transportFailureMessage(const Platform::HttpError& error);

} // namespace DezodiduvOdar
