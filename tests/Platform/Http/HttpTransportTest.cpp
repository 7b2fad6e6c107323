/*
 * Runs one set of HTTP transport tests against both transports, libcurl in this process and the
 * helper process, through a value-parameterized suite in which each test gets a fresh transport, a
 * loopback server that plays scripted responses and records requests, and a recording handler.
 * RecordingHandler checks that exactly one head comes before any body, and its hooks let a test
 * act at the moment data arrives: release a stall, cancel, or throw. failureOf turns a thrown
 * HttpError into its kind, so tests compare kinds rather than messages. KeepAliveServer is a small
 * raw-socket server that counts the connections it accepts and notes when one closes, so tests can
 * observe connection reuse.
 */
#include "Platform/Http/CurlHttpTransport.h"
#include "Platform/Http/HelperHttpTransport.h"
#include "Support/LoopbackServer.h"

#include <arpa/inet.h>
#include <condition_variable>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using Platform::CurlHttpTransport;
using Platform::HelperHttpTransport;
using Platform::HttpError;
using Platform::HttpRequest;
using Platform::HttpResponseHead;
using TestSupport::LoopbackResponse;
using TestSupport::LoopbackServer;
using Ending = LoopbackResponse::Ending;
using Framing = LoopbackResponse::Framing;

namespace {

struct RecordingHandler : Platform::HttpResponseHandler {
    // A second head for one response fails the test; the head is stored before afterHead runs, so
    // a hook that throws still leaves it recorded.
    void onHead(const HttpResponseHead& received) override {
        EXPECT_FALSE(head) << "one head per response";
        head = received;
        if (afterHead) {
            afterHead(received);
        }
    }
    // A body chunk before any head fails the test; the chunk is appended before afterBody runs, so
    // a hook that throws or cancels still leaves that chunk in body for the test to compare.
    void onBody(std::string_view chunk) override {
        EXPECT_TRUE(head) << "the head comes before the body";
        body.append(chunk);
        if (afterBody) {
            afterBody(chunk);
        }
    }

    // Returns the value of the first field whose name matches exactly, case included; it
    // dereferences head, so call it only after a head has arrived.
    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [fieldName, value] : head->headers) {
            if (fieldName == name) {
                return value;
            }
        }
        return std::nullopt;
    }

    // Stays empty until onHead runs; tests check it to see whether any head was delivered at all.
    std::optional<HttpResponseHead> head;
    std::string body;
    std::function<void(const HttpResponseHead&)> afterHead;
    std::function<void(std::string_view)> afterBody;
};

// Builds a POST carrying one Content-Type field; idleTimeout limits silence on the connection, not
// the length of the whole transfer, as the timeout test shows.
HttpRequest post(std::string url, std::string body = "{}", std::chrono::milliseconds idleTimeout = 10s) {
    HttpRequest request;
    request.url = std::move(url);
    request.body = std::move(body);
    request.headers = {{"Content-Type", "application/json"}};
    request.idleTimeout = idleTimeout;
    return request;
}

// The kind of transport failure perform() ends with (fails the test when it succeeds).
HttpError::Kind failureOf(Platform::HttpTransport& transport, const HttpRequest& request,
                          RecordingHandler& handler, std::stop_token stop = {}) {
    try {
        transport.perform(request, handler, stop);
    } catch (const HttpError& error) {
        return error.kind();
    }
    // Reached only when perform returned normally; the failure is recorded, and the returned kind
    // is only there to satisfy the return type.
    ADD_FAILURE() << "the request succeeded";
    return HttpError::Kind::other;
}

// Answers GET requests on one connection after another and keeps each connection open after its
// answers, as a provider's server keeps it for the next request; counts the connections it took
// and notes when the client closes one.
class KeepAliveServer {
public:
    // The address is zero-initialized, so the port is 0 and the kernel picks a free one, which
    // getsockname then reads back. The thread starts last, so serve only ever sees a socket that
    // already listens.
    KeepAliveServer() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("the keep-alive server could not listen");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::jthread([this] { serve(); });
    }
    // Shutting down the listener makes accept fail, so serve returns; shutting down the open
    // connection makes its recv return 0, so serve leaves its read loop first. The jthread member
    // is destroyed after this body and joins the finished thread.
    ~KeepAliveServer() {
        ::shutdown(listener_, SHUT_RDWR);
        std::lock_guard lock(mutex_);
        if (connection_ >= 0) {
            ::shutdown(connection_, SHUT_RDWR);
        }
    }
    KeepAliveServer(const KeepAliveServer&) = delete;
    KeepAliveServer& operator=(const KeepAliveServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    int connectionsTaken() const {
        std::lock_guard lock(mutex_);
        return taken_;
    }
    // True once any connection has ended since construction, whichever side ended it; closed_ only
    // grows, so a later call returns at once.
    bool waitForClientClose(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return closedByClient_.wait_for(lock, timeout, [this] { return closed_ > 0; });
    }

private:
    // Serves one connection at a time: a second client waits in the listen backlog until the first
    // connection ends, which makes reuse visible in taken_.
    void serve() {
        for (;;) {
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) {
                return;
            }
            {
                std::lock_guard lock(mutex_);
                connection_ = connection;
                ++taken_;
            }
            std::string received;
            char buffer[4096];
            for (;;) {
                const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
                if (count <= 0) {
                    break;
                }
                received.append(buffer, static_cast<std::size_t>(count));
                // Each complete header block, ended by a blank line, gets one fixed answer with a
                // 2-byte body. GET requests carry no body, so the bytes up to the blank line are
                // all there is. Two requests arriving in one read get two answers, and a partial
                // block waits in received for the next recv.
                for (auto end = received.find("\r\n\r\n"); end != std::string::npos;
                     end = received.find("\r\n\r\n")) {
                    received.erase(0, end + 4);
                    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
                    ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
                }
            }
            // The close is counted and waiters are woken under the lock, so waitForClientClose
            // cannot miss it between its check and its wait.
            std::lock_guard lock(mutex_);
            ::close(connection);
            connection_ = -1;
            ++closed_;
            closedByClient_.notify_all();
        }
    }

    // Created in the member initializer so that the constructor can bind it at once; port_ is only
    // known after the bind.
    int listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable closedByClient_;
    int connection_ = -1;
    int taken_ = 0;
    int closed_ = 0;
    std::jthread thread_; // last: started once the rest is in place
};

// Every transport keeps the same contract: libcurl in this process, and the helper process that
// the application uses.
struct Backend {
    const char* name;
    std::function<std::unique_ptr<Platform::HttpTransport>()> make;
    std::function<void(Platform::HttpTransport&)> closeIdleConnections;
};

// Builds a backend whose factory makes a Transport and whose closeIdleConnections casts the
// interface back to Transport; the cast holds because that same backend's factory built the
// object.
template <class Transport> Backend backend(const char* name) {
    return {name, [] { return std::make_unique<Transport>(); },
            [](Platform::HttpTransport& transport) {
                static_cast<Transport&>(transport).closeIdleConnections();
            }};
}

// Members are created per test in declaration order, so every test starts with a new transport,
// and no connection or helper is carried over from an earlier test.
class HttpTransportTest : public ::testing::TestWithParam<Backend> {
protected:
    HttpError::Kind failureOf(const HttpRequest& request, RecordingHandler& recorder,
                              std::stop_token stop = {}) {
        return ::failureOf(*transport, request, recorder, stop);
    }

    std::unique_ptr<Platform::HttpTransport> transport = GetParam().make();
    LoopbackServer server;
    RecordingHandler handler;
};

// The name generator gives each instance its backend's name, so every test is reported once for
// InProcess and once for Helper.
INSTANTIATE_TEST_SUITE_P(Backends, HttpTransportTest,
                         ::testing::Values(backend<CurlHttpTransport>("InProcess"),
                                           backend<HelperHttpTransport>("Helper")),
                         [](const auto& info) { return std::string(info.param.name); });

// A 3 MiB body checks that a large upload goes out whole and at once; the field list holds an
// empty value and a fixed order, both of which must arrive unchanged.
TEST_P(HttpTransportTest, SendsTheRequestAsGivenAndDeliversTheResponse) {
    server.enqueue(LoopbackResponse::json(200, R"({"ok":true})").header("X-Request-Id", "abc"));
    HttpRequest request = post(server.url("/v1/chat?alt=sse"), std::string(3 * 1024 * 1024, 'b'));
    request.headers = {{"Authorization", "Bearer k"},
                       {"Content-Type", "application/json"},
                       {"X-Empty", ""},
                       {"Accept", "text/event-stream"}};
    transport->perform(request, handler, {});

    ASSERT_TRUE(handler.head);
    EXPECT_EQ(handler.head->statusCode, 200);
    EXPECT_EQ(handler.header("X-Request-Id"), "abc");
    EXPECT_EQ(handler.body, R"({"ok":true})");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& received = requests[0];
    EXPECT_EQ(received.method, "POST");
    EXPECT_EQ(received.target, "/v1/chat?alt=sse");
    EXPECT_EQ(received.body, request.body);
    // An Expect header would make the client wait for the server's interim answer before sending a
    // large body.
    EXPECT_EQ(received.header("Expect"), std::nullopt) << "a large body must not wait for 100 Continue";
    // Keeps only the received fields whose names the caller sent, in the order they arrived, so
    // the comparison checks both values and order while ignoring fields the transport adds on its
    // own.
    std::vector<std::pair<std::string, std::string>> ours;
    for (const auto& field : received.headers) {
        for (const auto& sent : request.headers) {
            if (field.first == sent.first) {
                ours.push_back(field);
            }
        }
    }
    EXPECT_EQ(ours, request.headers) << "the caller's fields arrive in order, an empty value included";
}

TEST_P(HttpTransportTest, DeliversTheHeadBeforeAnyBodyByteArrives) {
    // The body waits until the head has been handed over; a transport that waited for the first
    // body byte would time out here.
    server.enqueue(LoopbackResponse(200).framing(Framing::chunked).stall().body("data: x\n\n"));
    // The stalled body is sent only after the head hook releases it, so the transfer can finish
    // within the 5 s limit only if onHead ran before any body byte arrived.
    handler.afterHead = [&](const HttpResponseHead&) { server.releaseStalls(); };
    transport->perform(post(server.url(), "{}", 5s), handler, {});
    EXPECT_EQ(handler.body, "data: x\n\n");
}

// The 100 and 103 blocks are interim answers and must not reach the handler; the head is the 201,
// carrying none of the 103's fields.
TEST_P(HttpTransportTest, TheHeadIsTheFinalHeaderBlockAfterInterimOnes) {
    server.enqueue(
        LoopbackResponse::raw("HTTP/1.1 100 Continue\r\n\r\n"
                              "HTTP/1.1 103 Early Hints\r\nLink: </style.css>\r\n\r\n"
                              "HTTP/1.1 201 Created\r\nX-Final: yes\r\nContent-Length: 2\r\n\r\nok"));
    transport->perform(post(server.url()), handler, {});
    EXPECT_EQ(handler.head->statusCode, 201);
    EXPECT_EQ(handler.header("X-Final"), "yes");
    EXPECT_EQ(handler.header("Link"), std::nullopt);
    EXPECT_EQ(handler.body, "ok");
}

// The 302's own body is delivered as the answer, and the server sees exactly one request, so the
// Location was not followed.
TEST_P(HttpTransportTest, DoesNotFollowRedirects) {
    server.enqueue(LoopbackResponse(302).header("Location", server.url("/elsewhere")).body("moved"));
    transport->perform(post(server.url()), handler, {});
    EXPECT_EQ(handler.head->statusCode, 302);
    EXPECT_EQ(handler.body, "moved");
    EXPECT_EQ(server.requests().size(), 1u);
}

// A scheme other than http(s) and a string that does not parse as a URL all fail as
// unsupportedURL, before any connection is made.
TEST_P(HttpTransportTest, RefusesOtherSchemesAndUnsafeFieldsBeforeSending) {
    EXPECT_EQ(failureOf(post("ftp://127.0.0.1/file"), handler), HttpError::Kind::unsupportedURL);
    EXPECT_EQ(failureOf(post("file:///etc/passwd"), handler), HttpError::Kind::unsupportedURL);
    EXPECT_EQ(failureOf(post("not a url"), handler), HttpError::Kind::unsupportedURL);

    HttpRequest injected = post(server.url());
    // The CR LF in this value would start a new field on the wire; perform must throw, the error
    // text must not repeat the value, and no request reaches the server.
    injected.headers.emplace_back("Authorization", "Bearer sk-secret\r\nX-Injected: 1");
    try {
        transport->perform(injected, handler, {});
        FAIL();
    } catch (const HttpError& error) {
        EXPECT_EQ(std::string(error.what()).find("sk-secret"), std::string::npos)
            << "messages never carry values";
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_P(HttpTransportTest, TheTimeOutCountsIdlenessNotTheWholeTransfer) {
    // 24 pieces 25 ms apart take longer than the 400 ms idle limit; the transfer never idles.
    server.enqueue(LoopbackResponse::eventStream(std::string(24, 'x'), 1, 25ms));
    transport->perform(post(server.url(), "{}", 400ms), handler, {});
    EXPECT_EQ(handler.body, std::string(24, 'x'));

    RecordingHandler stalled;
    // A stream that sends one event and then stays silent times out after 300 ms of silence, with
    // the event it sent already handed to the handler.
    server.enqueue(LoopbackResponse::eventStream("data: a\n\n").stall());
    EXPECT_EQ(failureOf(post(server.url(), "{}", 300ms), stalled), HttpError::Kind::timedOut);
    EXPECT_EQ(stalled.body, "data: a\n\n");

    RecordingHandler silent;
    // A server that never sends a head also times out, and the handler gets no head; both
    // timed-out connections must then be closed by the client.
    server.enqueue(LoopbackResponse(200).stallBeforeHead());
    EXPECT_EQ(failureOf(post(server.url(), "{}", 300ms), silent), HttpError::Kind::timedOut);
    EXPECT_FALSE(silent.head);
    EXPECT_TRUE(server.waitForClientDisconnects(2));
}

TEST_P(HttpTransportTest, CancelsAnIdleStreamAtOnce) {
    server.enqueue(LoopbackResponse::eventStream("data: a\n\n").stall());
    std::stop_source stop;
    std::jthread canceller;
    handler.afterBody = [&](std::string_view) {
        canceller = std::jthread([&] { stop.request_stop(); }); // from another thread, while the stream idles
    };
    // With a 60-second limit only the cancellation can end this quickly.
    EXPECT_EQ(failureOf(post(server.url(), "{}", 60s), handler, stop.get_token()),
              HttpError::Kind::cancelled);
    EXPECT_TRUE(server.waitForClientDisconnects(1)) << "the connection is closed";

    // A token that has already fired ends perform before anything is sent, so the request count
    // stays at the one from the cancelled stream.
    std::stop_source early;
    early.request_stop();
    RecordingHandler never;
    EXPECT_EQ(failureOf(post(server.url()), never, early.get_token()), HttpError::Kind::cancelled);
    EXPECT_EQ(server.requests().size(), 1u) << "nothing is sent once the token fired";
}

TEST_P(HttpTransportTest, ReportsBrokenResponsesByKind) {
    struct Case {
        const char* name;
        LoopbackResponse response;
        HttpError::Kind kind;
        std::string bodyBeforeFailure;
    };
    // Each case names the body bytes that must reach the handler before the failure: whatever
    // arrived is passed on first, and only then does the kind tell a cut connection from a server
    // that does not speak HTTP.
    Case cases[] = {
        {"chunked body cut off", LoopbackResponse::eventStream("data: a\n\ndata: b").ending(Ending::drop),
         HttpError::Kind::connectionLost, "data: a\n\ndata: b"},
        {"shorter than its length", LoopbackResponse::json(200, "{\"a\":").ending(Ending::drop),
         HttpError::Kind::connectionLost, "{\"a\":"},
        {"reset mid-line", LoopbackResponse::eventStream("data: {\"te").pause(20ms).ending(Ending::reset),
         HttpError::Kind::connectionLost, "data: {\"te"},
        {"closed without a word", LoopbackResponse::raw(""), HttpError::Kind::connectionLost, ""},
        {"not HTTP", LoopbackResponse::raw("SSH-2.0-OpenSSH_9.2\r\n\r\n"), HttpError::Kind::badServerResponse,
         ""},
    };
    for (auto& [name, response, kind, bodyBeforeFailure] : cases) {
        SCOPED_TRACE(name);
        RecordingHandler broken;
        server.enqueue(std::move(response));
        EXPECT_EQ(failureOf(post(server.url()), broken), kind);
        EXPECT_EQ(broken.body, bodyBeforeFailure);
    }

    // The server is destroyed as soon as its URL is read, leaving a loopback port with no
    // listener, so the attempt to connect fails as cannotConnect.
    std::string closedURL;
    {
        LoopbackServer gone;
        closedURL = gone.url();
    }
    RecordingHandler refused;
    EXPECT_EQ(failureOf(post(closedURL), refused), HttpError::Kind::cannotConnect);
}

// An exception thrown by a handler leaves perform as it was thrown, not wrapped in an HttpError,
// and the transfer's connection is closed.
TEST_P(HttpTransportTest, AHandlerErrorEndsTheTransferAndPassesUpUnchanged) {
    struct Stop {};
    server.enqueue(LoopbackResponse::eventStream("data: a\n\n").stall());
    handler.afterBody = [](std::string_view) { throw Stop{}; };
    EXPECT_THROW(transport->perform(post(server.url(), "{}", 60s), handler, {}), Stop);
    EXPECT_TRUE(server.waitForClientDisconnects(1));

    RecordingHandler rejecting;
    rejecting.afterHead = [](const HttpResponseHead&) { throw std::invalid_argument("status"); };
    // The hook throws on the head of a 100 000-byte answer, so none of that body may be handed to
    // the handler.
    server.enqueue(LoopbackResponse::json(429, std::string(100'000, 'e')));
    EXPECT_THROW(transport->perform(post(server.url()), rejecting, {}), std::invalid_argument);
    EXPECT_TRUE(rejecting.body.empty());
}

// The responder echoes each request's body, so each of the 8 threads, sending its own index, must
// get back exactly its own. The jthreads join at the end of the inner block, before the results
// are checked.
TEST_P(HttpTransportTest, ServesConcurrentRequestsFromManyThreads) {
    server.setResponder([](const TestSupport::RecordedRequest& request) {
        return LoopbackResponse::json(200, request.body);
    });
    std::vector<std::string> bodies(8);
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            threads.emplace_back([&, i] {
                RecordingHandler own;
                transport->perform(post(server.url(), std::to_string(i)), own, {});
                bodies[i] = own.body;
            });
        }
    }
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        EXPECT_EQ(bodies[i], std::to_string(i));
    }
}

// A kept-alive connection serves the next request; closing the idle ones ends it, so an idle
// agent holds no connection (nor, over TLS, its session and certificates).
TEST_P(HttpTransportTest, KeepsTheConnectionForTheNextRequestUntilIdleOnesAreClosed) {
    KeepAliveServer keepAlive;
    HttpRequest request;
    request.url = keepAlive.url();
    request.method = "GET";
    request.idleTimeout = 10s;
    for (int i = 0; i < 2; ++i) {
        RecordingHandler reply;
        transport->perform(request, reply, {});
        EXPECT_EQ(reply.body, "ok");
    }
    // The keep-alive server takes connections one at a time, so a count of 1 after two requests
    // means both went over the same connection.
    EXPECT_EQ(keepAlive.connectionsTaken(), 1) << "the second request reused the first one's connection";

    // After closing idle connections, the server must see the client close, and the next request
    // needs a new connection, taking the count to 2.
    GetParam().closeIdleConnections(*transport);
    EXPECT_TRUE(keepAlive.waitForClientClose(10s)) << "the idle connection is closed";

    RecordingHandler reply;
    transport->perform(request, reply, {});
    EXPECT_EQ(reply.body, "ok");
    EXPECT_EQ(keepAlive.connectionsTaken(), 2);
}

} // namespace
