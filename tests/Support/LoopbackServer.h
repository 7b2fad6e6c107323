#pragma once

#include "Support/TestEnvironment.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace TestSupport {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// One request as the server received it.
struct RecordedRequest {
    std::string method;
    std::string target;   // path and query, as sent
    HeaderFields headers; // in the order received, names as sent
    std::string body;     // a chunked body is joined

    // The first field of that name, in any letter case.
    std::optional<std::string> header(std::string_view name) const;
};

// The scripted answer to one request, written to the socket step by step:
//
//   LoopbackResponse(200).header("Content-Type", "text/event-stream").framing(Framing::chunked)
//       .body("data: a\n\n").pause(50ms).body("data: b\n\n").stall().ending(Ending::drop)
//
// The status line and header fields come first (with "Content-Length" or "Transfer-Encoding:
// chunked" added as the framing says, and "Connection: close": every connection serves one
// request), then the steps in order. A raw response writes its bytes exactly as given instead.
class LoopbackResponse {
public:
    enum class Framing {
        contentLength, // the sum of the body pieces
        chunked,       // one chunk per body piece
        untilClose,    // neither: the body ends when the connection closes
    };
    enum class Ending {
        complete, // end the body properly, then close
        drop,     // close before the body is complete: no last chunk, or one byte short of the
                  // announced length, or (untilClose) a plain close
        reset,    // abort the connection (TCP reset) where the steps stopped
    };

    explicit LoopbackResponse(int statusCode = 200);

    static LoopbackResponse json(int statusCode, std::string body);
    // A text/event-stream body sent chunked, cut into pieces of chunkSize bytes (0: one piece)
    // with interval between them.
    static LoopbackResponse eventStream(std::string_view body, std::size_t chunkSize = 0,
                                        std::chrono::milliseconds interval = {});
    // These bytes and nothing else (no status line, no framing); steps and ending still apply.
    static LoopbackResponse raw(std::string bytes);

    LoopbackResponse& header(std::string name, std::string value);
    LoopbackResponse& body(std::string bytes);                // one more piece of the body
    LoopbackResponse& pause(std::chrono::milliseconds delay); // wait before the next step
    // Hold still until releaseStalls() was called, the server stops or the client goes away.
    LoopbackResponse& stall();
    LoopbackResponse& headDelay(std::chrono::milliseconds delay); // wait before the status line
    LoopbackResponse& stallBeforeHead();                          // a server that never answers
    LoopbackResponse& framing(Framing framing);
    LoopbackResponse& ending(Ending ending);

private:
    friend class LoopbackServer;
    struct Step {
        enum class Kind { bytes, pause, stall } kind;
        std::string bytes;
        std::chrono::milliseconds delay{};
    };

    int statusCode_;
    HeaderFields headers_;
    std::vector<Step> steps_;
    std::chrono::milliseconds headDelay_{};
    bool stallBeforeHead_ = false;
    bool raw_ = false;
    Framing framing_ = Framing::contentLength;
    Ending ending_ = Ending::complete;
};

// An HTTP/1.1 server on 127.0.0.1 at a port the system picks, answering from a script and
// recording every request. Scripted responses answer requests in order; once they are used up
// the responder answers (by default a 404). Each connection is served on its own thread; the
// destructor ends stalls, closes every connection and joins all threads.
class LoopbackServer {
public:
    using Responder = std::function<LoopbackResponse(const RecordedRequest&)>;

    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by path.
    std::string url(std::string_view path = "/") const;

    void enqueue(LoopbackResponse response);
    void setResponder(Responder responder);

    std::vector<RecordedRequest> requests() const;
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout = waitLimit) const;
    // Connections the client closed while the server still had steps to run (a cancelled or
    // timed-out request shows up here).
    std::size_t clientDisconnects() const;
    bool waitForClientDisconnects(std::size_t count, std::chrono::milliseconds timeout = waitLimit) const;

    // Ends every stall, those in progress and those still to come.
    void releaseStalls();

private:
    void acceptLoop();
    void serve(int socket);
    bool readRequest(int socket, RecordedRequest& request);
    void respond(int socket, const LoopbackResponse& response);
    // Waits up to delay (forever for a stall); false once the client went away or the server stops.
    bool hold(int socket, std::optional<std::chrono::milliseconds> delay);
    bool sendAll(int socket, std::string_view bytes);

    int listenSocket_ = -1;
    int stopEvent_ = -1; // an eventfd, readable once the server stops
    int port_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<LoopbackResponse> script_;
    Responder responder_;
    std::vector<RecordedRequest> requests_;
    std::size_t clientDisconnects_ = 0;
    bool stallsReleased_ = false;
    bool stopping_ = false;

    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

} // namespace TestSupport
