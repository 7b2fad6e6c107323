#pragma once

#include "DezodiduvOdar/Error.h"
#include "Platform/Network/TcpListener.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

namespace DezodiduvOdar {

// The authorization server's own error message from a callback ("error_description", else
// "error"), for an error other than access_denied.
class OpenAIProPlusAuthorizationServerError : public Error {
public:
    using Error::Error;
};

// The loopback HTTP server that receives the browser's redirect at the end of a browser sign-in.
// One server serves one attempt: start(), then waitForCode(), then stop().
//
// Every request gets a small HTML page. Only two things end the wait: a callback whose state
// matches (its code, the error it reports, or the lack of a code), or the listener failing; the
// time-out, a cancel and finish() end it from outside. Anything else (another path, no or a wrong
// state, a malformed or empty request, a head over 64 KiB) gets its error page and the server goes
// on waiting, so a stray local request cannot end a sign-in. "/auth/start" answers with a redirect
// to the authorize page once one is set, so the browser can be sent there without the state on
// anybody's command line.
//
// Listener handlers run on the listener's thread; the rest on any thread. An outcome decided
// before the wait begins is kept for it.
class OpenAIProPlusCallbackServer {
public:
    static constexpr std::size_t maximumHeadBytes = 64 * 1024;
    static constexpr const char* callbackPath = "/auth/callback";
    static constexpr const char* startPath = "/auth/start";

    OpenAIProPlusCallbackServer(Platform::TcpNetwork& network, std::uint16_t port, std::string expectedState,
                                Platform::TcpListenerOptions options = {});
    ~OpenAIProPlusCallbackServer();
    OpenAIProPlusCallbackServer(const OpenAIProPlusCallbackServer&) = delete;
    OpenAIProPlusCallbackServer& operator=(const OpenAIProPlusCallbackServer&) = delete;

    // Listens on the loopback addresses; throws Platform::TcpListenError (EADDRINUSE when the
    // port is taken).
    void start();
    // The port listened on; 0 before start().
    std::uint16_t port() const;
    // Where "/auth/start" sends the browser.
    void setStartRedirect(std::string url);

    // The code of the first valid callback. Throws the callback's error, callbackTimeout when the
    // time-out passes first, CancellationError once stopToken fires (or the error given to
    // finish()).
    std::string waitForCode(std::chrono::milliseconds timeout, std::stop_token stopToken = {});
    // Decides the outcome; only the first decision counts. Stops accepting connections.
    void finish(std::exception_ptr error);
    void finish(std::string code);
    // Ends a pending wait with a cancellation and stops listening; harmless when repeated.
    void stop();

    // The two pages, exactly as sent.
    static std::string successPage();
    static std::string failurePage(const std::string& message);

private:
    using Outcome = std::variant<std::string, std::exception_ptr>;

    void received(Platform::TcpConnectionID connection, std::string_view bytes);
    void peerClosed(Platform::TcpConnectionID connection);
    void processRequest(Platform::TcpConnectionID connection, std::string_view request);
    void answer(Platform::TcpConnectionID connection, int statusCode, const std::string& html);
    void decideLocked(Outcome outcome);

    Platform::TcpNetwork& network_;
    std::uint16_t port_;
    const std::string expectedState_;
    Platform::TcpListenerOptions options_;

    mutable std::mutex mutex_;
    std::condition_variable_any decided_;
    std::optional<Outcome> outcome_;
    std::string startRedirect_;
    struct Request {
        std::string bytes; // received so far
        bool answered = false;
    };
    std::map<Platform::TcpConnectionID, Request> requests_;
    std::unique_ptr<Platform::TcpListener> listener_; // last: its thread calls into us
};

} // namespace DezodiduvOdar
