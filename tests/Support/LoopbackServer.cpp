/*
 * Serves scripted HTTP/1.1 answers on the loopback interface. The LoopbackResponse builders only
 * append steps and set flags; nothing is sent until a connection uses the response. The
 * constructor binds a socket on a port the kernel picks and starts the accept thread, which starts
 * one thread per connection. Each connection thread reads and parses a request, records it, takes
 * the next scripted response (or calls the responder) and writes the head and then the steps. The
 * script, the recorded requests, the disconnect count and the stall and stop flags are shared
 * under mutex_, changed_ wakes the waiters, and the stop eventfd interrupts every poll so that the
 * destructor can join all threads.
 */
#include "Support/LoopbackServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TestSupport {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The size is checked before each read, so a head without its blank line ends the read once it
// passes 1 MiB; the buffer may exceed that by up to one 64 KiB read.
constexpr std::size_t maximumHeadSize = 1 << 20;
// Each poll in readRequest waits at most this long for more bytes, so a silent client loses its
// connection without its request being recorded.
constexpr auto readTimeout = 10s;

// Folds ASCII letters only. std::equal with four iterators returns false when the lengths differ,
// so "content-length" matches "Content-Length" but a prefix never matches.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// Strips spaces and tabs from both ends, so " a b\t" becomes "a b"; text made only of blanks
// becomes empty.
std::string_view trimmed(std::string_view text) {
    std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A code not listed still gets a syntactically complete status line, using the generic phrase
// "Status".
std::string reasonPhrase(int statusCode) {
    switch (statusCode) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Writes lowercase hex with no prefix, for chunk-size lines: 255 becomes "ff". 32 chars hold any
// 64-bit value.
std::string hex(std::size_t value) {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
    return std::string(buffer, result.ptr);
}

// With reset, SO_LINGER on with a zero timeout makes close discard unsent data and send a TCP
// reset. Otherwise shutdown sends FIN first, so the client sees an orderly end of the stream.
void closeSocket(int socket, bool reset) {
    if (reset) {
        linger abortive{1, 0};
        setsockopt(socket, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    } else {
        shutdown(socket, SHUT_WR);
    }
    close(socket);
}

} // namespace

// A linear search, so the first of several repeated fields wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [fieldName, value] : headers) {
        if (equalsIgnoringCase(fieldName, name)) {
            return value;
        }
    }
    return std::nullopt;
}

LoopbackResponse::LoopbackResponse(int statusCode) : statusCode_(statusCode) {}

LoopbackResponse LoopbackResponse::json(int statusCode, std::string body) {
    LoopbackResponse response(statusCode);
    response.header("Content-Type", "application/json").body(std::move(body));
    return response;
}

// A 10-byte body with chunkSize 4 and 50ms gives pieces of 4, 4 and 2 bytes, with a pause before
// the second and the third. An empty body adds no piece, so only the last chunk is sent.
LoopbackResponse LoopbackResponse::eventStream(std::string_view body, std::size_t chunkSize,
                                               std::chrono::milliseconds interval) {
    LoopbackResponse response(200);
    response.header("Content-Type", "text/event-stream").framing(Framing::chunked);
    if (chunkSize == 0) {
        chunkSize = std::max<std::size_t>(body.size(), 1);
    }
    for (std::size_t offset = 0; offset < body.size(); offset += chunkSize) {
        if (offset > 0 && interval.count() > 0) {
            response.pause(interval);
        }
        response.body(std::string(body.substr(offset, chunkSize)));
    }
    return response;
}

// The status code 0 never reaches the wire, because respond writes no head for a raw response.
// With untilClose, Ending::drop is just a plain close.
LoopbackResponse LoopbackResponse::raw(std::string bytes) {
    LoopbackResponse response(0);
    response.raw_ = true;
    response.framing_ = Framing::untilClose;
    response.body(std::move(bytes));
    return response;
}

LoopbackResponse& LoopbackResponse::header(std::string name, std::string value) {
    headers_.emplace_back(std::move(name), std::move(value));
    return *this;
}

LoopbackResponse& LoopbackResponse::body(std::string bytes) {
    steps_.push_back(Step{Step::Kind::bytes, std::move(bytes), {}});
    return *this;
}

LoopbackResponse& LoopbackResponse::pause(std::chrono::milliseconds delay) {
    steps_.push_back(Step{Step::Kind::pause, {}, delay});
    return *this;
}

LoopbackResponse& LoopbackResponse::stall() {
    steps_.push_back(Step{Step::Kind::stall, {}, {}});
    return *this;
}

LoopbackResponse& LoopbackResponse::headDelay(std::chrono::milliseconds delay) {
    headDelay_ = delay;
    return *this;
}

LoopbackResponse& LoopbackResponse::stallBeforeHead() {
    stallBeforeHead_ = true;
    return *this;
}

LoopbackResponse& LoopbackResponse::framing(Framing framing) {
    framing_ = framing;
    return *this;
}

LoopbackResponse& LoopbackResponse::ending(Ending ending) {
    ending_ = ending;
    return *this;
}

// The default responder answers 404 until setResponder replaces it. Port 0 lets the kernel choose,
// and getsockname reads the chosen port back.
LoopbackServer::LoopbackServer() {
    responder_ = [](const RecordedRequest&) {
        return LoopbackResponse(404).header("Content-Type", "text/plain").body("No scripted response.");
    };
    listenSocket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    stopEvent_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (listenSocket_ < 0 || stopEvent_ < 0) {
        throw std::runtime_error("LoopbackServer: no socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(listenSocket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listenSocket_, 64) != 0 ||
        getsockname(listenSocket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error(std::string("LoopbackServer: ") + std::strerror(errno));
    }
    port_ = ntohs(address.sin_port);
    // The thread starts last, after both sockets and port_ are set.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

// Order matters. stopping_ makes every hold return false. The eventfd is never read, so it stays
// readable and wakes every poll in acceptLoop, readRequest and hold. The acceptor is joined first,
// so no thread is added to connections_ after the swap. The connection threads are joined outside
// the lock because they take mutex_ themselves.
LoopbackServer::~LoopbackServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = write(stopEvent_, &one, sizeof one);
    acceptor_.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(mutex_);
        connections.swap(connections_);
    }
    for (auto& connection : connections) {
        connection.join();
    }
    close(listenSocket_);
    close(stopEvent_);
}

// port_ is written in decimal; path is appended as given, so it should start with "/".
std::string LoopbackServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// Entries are used first in, first out, in the order connection threads finish reading their
// requests. That need not be the order in which clients connected.
void LoopbackServer::enqueue(LoopbackResponse response) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(response));
}

void LoopbackServer::setResponder(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Counts every request recorded since construction; false when the timeout passes with fewer than
// count.
bool LoopbackServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

std::size_t LoopbackServer::clientDisconnects() const {
    std::lock_guard lock(mutex_);
    return clientDisconnects_;
}

bool LoopbackServer::waitForClientDisconnects(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return clientDisconnects_ >= count; });
}

// The flag is never reset, so stalls that begin later return at once as well.
void LoopbackServer::releaseStalls() {
    {
        std::lock_guard lock(mutex_);
        stallsReleased_ = true;
    }
    changed_.notify_all();
}

// Stop is checked before accept, so no connection is accepted once stopping. EINTR retries the
// poll; any other poll error ends the loop, and a failed accept is simply skipped.
void LoopbackServer::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listenSocket_, POLLIN, 0}, {stopEvent_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        int connection = accept4(listenSocket_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            continue;
        }
        timeval sendTimeout{10, 0}; // a client that stops reading must not hold the server forever
        setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
        // connections_ is changed under mutex_ because the destructor swaps it out under the same
        // lock.
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, connection] { serve(connection); });
    }
}

// A request that cannot be read completely is neither recorded nor counted as a disconnect, and it
// uses no script entry.
void LoopbackServer::serve(int socket) {
    RecordedRequest request;
    if (!readRequest(socket, request)) {
        closeSocket(socket, false);
        return;
    }
    std::optional<LoopbackResponse> response;
    Responder responder;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (!script_.empty()) {
            response = std::move(script_.front());
            script_.pop_front();
        } else {
            // The responder is copied under the lock and called after it is released, so a slow
            // responder does not block other connections.
            responder = responder_;
        }
    }
    // Wakes waitForRequests now that the request is recorded.
    changed_.notify_all();
    if (!response) {
        response = responder(request);
    }
    respond(socket, *response);
}

bool LoopbackServer::readRequest(int socket, RecordedRequest& request) {
    std::string data;
    // Returns false on a read timeout, on a stop, or when recv reports an error or the client's
    // close.
    auto readMore = [&] {
        pollfd fds[2] = {{socket, POLLIN, 0}, {stopEvent_, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(std::chrono::milliseconds(readTimeout).count())) <= 0 ||
            fds[1].revents != 0) {
            return false;
        }
        char buffer[65536];
        ssize_t received = recv(socket, buffer, sizeof buffer, 0);
        if (received <= 0) {
            return false;
        }
        data.append(buffer, static_cast<std::size_t>(received));
        return true;
    };

    std::size_t headEnd;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        if (data.size() > maximumHeadSize || !readMore()) {
            return false;
        }
    }
    std::string_view head(data.data(), headEnd);
    std::size_t lineEnd = head.find("\r\n");
    std::string_view requestLine = head.substr(0, lineEnd);
    std::size_t firstSpace = requestLine.find(' ');
    std::size_t lastSpace = requestLine.rfind(' ');
    // The request line needs two spaces: the method comes before the first, the target lies
    // between the first and the last, and the version is not checked. "GET /a b HTTP/1.1" gives
    // the target "/a b".
    if (firstSpace == std::string_view::npos || lastSpace == firstSpace) {
        return false;
    }
    request.method = std::string(requestLine.substr(0, firstSpace));
    request.target = std::string(requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1));
    std::string_view fields =
        lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);
    while (!fields.empty()) {
        std::size_t end = fields.find("\r\n");
        std::string_view line = fields.substr(0, end);
        fields = end == std::string_view::npos ? std::string_view() : fields.substr(end + 2);
        std::size_t colon = line.find(':');
        // Lines without a colon are skipped.
        if (colon != std::string_view::npos) {
            request.headers.emplace_back(std::string(line.substr(0, colon)),
                                         std::string(trimmed(line.substr(colon + 1))));
        }
    }
    // Bytes read past the blank line are already part of the body.
    data.erase(0, headEnd + 4);

    // Sent before reading the body, because a client that waits for 100 Continue sends nothing
    // until it gets it.
    if (auto expect = request.header("Expect"); expect && equalsIgnoringCase(*expect, "100-continue")) {
        if (!sendAll(socket, "HTTP/1.1 100 Continue\r\n\r\n")) {
            return false;
        }
    }
    auto encoding = request.header("Transfer-Encoding");
    if (encoding && equalsIgnoringCase(*encoding, "chunked")) {
        // "5\r\nhello\r\n" has sizeEnd 1 and needs 1+2+5+2 = 10 bytes before hello is appended.
        // from_chars stops at a non-hex char, and a size line it cannot parse leaves size 0, which
        // ends the body.
        for (;;) {
            std::size_t sizeEnd;
            while ((sizeEnd = data.find("\r\n")) == std::string::npos) {
                if (!readMore()) {
                    return false;
                }
            }
            std::size_t size = 0;
            std::from_chars(data.data(), data.data() + sizeEnd, size, 16);
            while (data.size() < sizeEnd + 2 + size + 2) {
                if (!readMore()) {
                    return false;
                }
            }
            request.body.append(data, sizeEnd + 2, size);
            data.erase(0, sizeEnd + 2 + size + 2);
            if (size == 0) {
                return true;
            }
        }
    }
    // A missing or unparsable Content-Length means an empty body; bytes past the declared length
    // are dropped.
    std::size_t length = 0;
    if (auto declared = request.header("Content-Length")) {
        std::from_chars(declared->data(), declared->data() + declared->size(), length);
    }
    while (data.size() < length) {
        if (!readMore()) {
            return false;
        }
    }
    request.body = data.substr(0, length);
    return true;
}

void LoopbackServer::respond(int socket, const LoopbackResponse& response) {
    bool alive = true;
    // If the client leaves during the head delay or the stall, nothing is written and the socket
    // is only closed.
    if (response.headDelay_.count() > 0) {
        alive = hold(socket, response.headDelay_);
    }
    if (alive && response.stallBeforeHead_) {
        alive = hold(socket, std::nullopt);
    }

    std::size_t bodySize = 0;
    for (const auto& step : response.steps_) {
        bodySize += step.bytes.size();
    }
    const bool chunked = !response.raw_ && response.framing_ == LoopbackResponse::Framing::chunked;
    if (alive && !response.raw_) {
        std::string head = "HTTP/1.1 " + std::to_string(response.statusCode_) + " " +
                           reasonPhrase(response.statusCode_) + "\r\n";
        bool hasConnection = false;
        for (const auto& [name, value] : response.headers_) {
            head += name + ": " + value + "\r\n";
            hasConnection = hasConnection || equalsIgnoringCase(name, "Connection");
        }
        // A short ending announces one byte more than is sent: a 10-byte body announces 11, so the
        // client sees a truncated body when the connection closes.
        if (response.framing_ == LoopbackResponse::Framing::contentLength) {
            bool shortened = response.ending_ != LoopbackResponse::Ending::complete;
            head += "Content-Length: " + std::to_string(bodySize + (shortened ? 1 : 0)) + "\r\n";
        } else if (chunked) {
            head += "Transfer-Encoding: chunked\r\n";
        }
        // Added unless the script set its own Connection field; untilClose adds no framing field
        // at all.
        if (!hasConnection) {
            head += "Connection: close\r\n";
        }
        head += "\r\n";
        alive = sendAll(socket, head);
    }
    for (const auto& step : response.steps_) {
        if (!alive) {
            break;
        }
        switch (step.kind) {
        case LoopbackResponse::Step::Kind::bytes:
            // Skipped because an empty chunk would be read as the last chunk and end the body
            // early.
            if (step.bytes.empty()) {
                break;
            }
            alive = chunked ? sendAll(socket, hex(step.bytes.size()) + "\r\n" + step.bytes + "\r\n")
                            : sendAll(socket, step.bytes);
            break;
        case LoopbackResponse::Step::Kind::pause:
            alive = hold(socket, step.delay);
            break;
        case LoopbackResponse::Step::Kind::stall:
            alive = hold(socket, std::nullopt);
            break;
        }
    }
    // Only a complete ending sends the last chunk; drop and reset leave it out.
    if (alive && chunked && response.ending_ == LoopbackResponse::Ending::complete) {
        sendAll(socket, "0\r\n\r\n");
    }
    closeSocket(socket, response.ending_ == LoopbackResponse::Ending::reset);
}

// Waits in slices of at most 20ms, because stopping_ and stallsReleased_ are only rechecked
// between polls. Without delay the deadline is the maximum, so only a release, a stop or the
// client's hang-up ends the wait. A finite pause ignores releaseStalls. POLLRDHUP also sees a
// client that only shut down its writing side, and that counts as a disconnect; a stop returns
// false without counting.
bool LoopbackServer::hold(int socket, std::optional<std::chrono::milliseconds> delay) {
    auto deadline = delay ? Clock::now() + *delay : Clock::time_point::max();
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                return false;
            }
            if (!delay && stallsReleased_) {
                return true;
            }
        }
        auto now = Clock::now();
        if (now >= deadline) {
            return true;
        }
        auto wait = std::min<Clock::duration>(deadline - now, 20ms);
        pollfd fds[2] = {{socket, POLLRDHUP, 0}, {stopEvent_, POLLIN, 0}};
        // Rounded up, so a remainder of 0.5ms polls for 1ms instead of spinning with a 0 timeout.
        int timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
        if (poll(fds, 2, timeout) > 0) {
            if (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) {
                {
                    std::lock_guard lock(mutex_);
                    ++clientDisconnects_;
                }
                changed_.notify_all();
                return false;
            }
            if (fds[1].revents != 0) {
                return false;
            }
        }
    }
}

// MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. Every error other
// than EINTR, including a send that runs past the 10-second SO_SNDTIMEO, counts as a client
// disconnect.
bool LoopbackServer::sendAll(int socket, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t sent = send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            {
                std::lock_guard lock(mutex_);
                ++clientDisconnects_;
            }
            changed_.notify_all();
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

} // namespace TestSupport
