#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Platform {

// A listening socket could not be opened; code is the errno value (EADDRINUSE when another
// program holds the port).
class TcpListenError : public std::runtime_error {
public:
    TcpListenError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

using TcpConnectionID = std::uint64_t;

// What a listener reports, always on its own thread, one call at a time. A handler may call
// sendAndClose() and close() of its listener; it must not destroy the listener.
struct TcpListenerHandlers {
    // Bytes of one connection, in the order they arrived.
    std::function<void(TcpConnectionID, std::string_view)> received;
    // The peer ended its side of the stream: nothing more arrives, an answer may still be sent.
    std::function<void(TcpConnectionID)> peerClosed;
};

struct TcpListenerOptions {
    // A connection that neither sends nor takes bytes for this long is closed without a word, so a
    // silent client cannot hold anything up.
    std::chrono::milliseconds idleTimeout{10'000};
};

// Accepts connections on a loopback port and serves each one concurrently on one worker thread.
// Destruction stops listening, gives answers still being written a second to go out, closes
// every connection and joins the worker; never destroy it from one of its handlers.
class TcpListener {
public:
    virtual ~TcpListener() = default;
    // The port listened on (the chosen one when 0 was asked for).
    virtual std::uint16_t port() const = 0;
    // Writes bytes to the connection, then closes it. Unknown or closed connections are ignored.
    virtual void sendAndClose(TcpConnectionID connection, std::string bytes) = 0;
    virtual void close(TcpConnectionID connection) = 0;
    // No new connections; open ones go on until they are answered or closed.
    virtual void stopListening() = 0;
};

class TcpNetwork {
public:
    virtual ~TcpNetwork() = default;
    // Listens on 127.0.0.1 and ::1 (when the system has IPv6), never on the any-address. Port 0
    // takes a free port, the same for both. Throws TcpListenError.
    virtual std::unique_ptr<TcpListener> listenOnLoopback(std::uint16_t port, TcpListenerHandlers handlers,
                                                          TcpListenerOptions options = {}) = 0;
};

} // namespace Platform
