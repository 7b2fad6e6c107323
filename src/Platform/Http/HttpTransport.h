#pragma once

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>; // in sending order

// Header names and URL schemes compare without regard to ASCII case.
inline bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [&](char x, char y) { return lower(x) == lower(y); });
}

struct HttpRequest {
    std::string url;
    std::string method = "POST";
    HttpHeaders headers;
    std::string body;
    // The time allowed without any progress (connecting, sending or receiving). A transfer that
    // keeps moving is never cut; one that stalls this long ends with HttpError::Kind::timedOut.
    std::chrono::milliseconds idleTimeout{60'000};
};

struct HttpResponseHead {
    int statusCode = 0;
    HttpHeaders headers;
};

// Receives one response as it arrives, on the thread that called perform(). onHead comes once,
// at the end of the final (non-1xx) header block; onBody then delivers the body in order, and
// reading waits until each call returns.
class HttpResponseHandler {
public:
    virtual ~HttpResponseHandler() = default;
    virtual void onHead(const HttpResponseHead& head) = 0;
    virtual void onBody(std::string_view chunk) = 0;
};

// A transport failure: nothing or only part of a response arrived.
class HttpError : public std::runtime_error {
public:
    enum class Kind {
        cancelled,         // the caller's stop token fired
        timedOut,          // no progress within the idle time-out
        cannotFindHost,    // name resolution failed
        cannotConnect,     // refused or unreachable
        connectionLost,    // reset or closed before the response ended
        badServerResponse, // not HTTP, or a malformed response
        unsupportedURL,    // a scheme other than http/https, or an unparsable URL
        secureConnectionFailed,
        other,
    };
    HttpError(Kind kind, int code, const std::string& message)
        : std::runtime_error(message), kind_(kind), code_(code) {}
    Kind kind() const { return kind_; }
    int code() const { return code_; } // the backend's own error number

private:
    Kind kind_;
    int code_;
};

// Sends one HTTP request on the calling thread and streams the response to a handler. Cancels
// within milliseconds once stopToken fires (also while a stream is idle), throwing
// HttpError::Kind::cancelled. Only http and https; redirects are not followed.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    virtual void perform(const HttpRequest& request, HttpResponseHandler& handler,
                         std::stop_token stopToken) = 0;
};

} // namespace Platform
