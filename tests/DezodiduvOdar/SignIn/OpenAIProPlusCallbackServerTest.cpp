// The callback server on a real loopback listener, driven by raw sockets.
#include "DezodiduvOdar/SignIn/OpenAIProPlusCallbackServer.h"

#include "DezodiduvOdar/SignIn/OpenAIProPlusAuthError.h"
#include "Platform/Network/PosixTcpNetwork.h"

#include <arpa/inet.h>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace DezodiduvOdar;
using namespace std::chrono_literals;

namespace {

// The state the server is built with; a callback matches only when it carries this value.
constexpr const char* state = "expected-state-value";

// One client connection to 127.0.0.1.
class RawClient {
public:
    // The constructor connects at once. A failed connect is recorded in connected_ rather than
    // thrown, and the tests assert on it.
    explicit RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(fd_); }

    bool connected() const { return connected_; }
    // MSG_NOSIGNAL makes a write to a connection the server already closed return an error instead
    // of raising SIGPIPE.
    void send(std::string_view bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Half-closing signals end of input to the server while the client can still read the reply.
    void endSending() { ::shutdown(fd_, SHUT_WR); }
    // Everything until the server closes (at most 10 s).
    std::string answer() {
        std::string text;
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd poll{fd_, POLLIN, 0};
            // A poll time-out or error retries until the 10 s deadline, so a silent server yields
            // whatever arrived, possibly nothing.
            if (::poll(&poll, 1, 100) <= 0) {
                continue;
            }
            char buffer[4096];
            ssize_t count = ::recv(fd_, buffer, sizeof buffer, 0);
            // A zero count (the server closed) or an error ends the read.
            if (count <= 0) {
                break;
            }
            text.append(buffer, static_cast<std::size_t>(count));
        }
        return text;
    }

private:
    int fd_;
    bool connected_ = false;
};

std::string get(const std::string& target) {
    // A minimal request whose head ends in the blank line the server waits for.
    return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nUser-Agent: test\r\n\r\n";
}

std::string statusLine(const std::string& answer) {
    // The text before the first CRLF; with none, the whole answer, so an empty answer gives an
    // empty status.
    return answer.substr(0, answer.find("\r\n"));
}

std::string body(const std::string& answer) {
    auto end = answer.find("\r\n\r\n");
    // The body after the blank line, or empty when the head never ended.
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// Each test gets a server on a free port, with waitForCode already running on an async thread.
class OpenAIProPlusCallbackServerTest : public ::testing::Test {
protected:
    void SetUp() override { startServer(); }
    // A wait still pending ends now, not at its time-out.
    void TearDown() override { server->stop(); }

    // A fresh server with a pending wait, in place of the one before.
    void startServer() {
        // The old server is stopped to end its wait, and that task is awaited before the pointer
        // is replaced. The task reads server through this, so replacing it first would destroy an
        // object still in use.
        if (server) {
            server->stop();
        }
        if (waiting.valid()) {
            waiting.wait();
        }
        Platform::TcpListenerOptions options;
        // A 1 s idle time-out lets silent and unfinished connections be dropped quickly.
        options.idleTimeout = 1s;
        // Port 0 lets the system pick a free port, which port() reports after start().
        server = std::make_unique<OpenAIProPlusCallbackServer>(Platform::PosixTcpNetwork::shared(), 0, state,
                                                               options);
        server->start();
        port = server->port();
        waiting = std::async(std::launch::async, [this] { return server->waitForCode(20s); });
    }

    // Each call uses a new connection and reads until the server closes it.
    std::string ask(const std::string& request) {
        RawClient client(port);
        EXPECT_TRUE(client.connected());
        client.send(request);
        return client.answer();
    }

    // The wait is still pending a moment after the last request was answered.
    bool stillWaiting() { return waiting.wait_for(200ms) == std::future_status::timeout; }

    std::unique_ptr<OpenAIProPlusCallbackServer> server;
    std::uint16_t port = 0;
    std::future<std::string> waiting;
};

TEST_F(OpenAIProPlusCallbackServerTest, AValidCallbackInPiecesGetsTheSuccessPageAndGivesTheCode) {
    RawClient client(port);
    std::string request = get(std::string("/auth/callback?code=the%2Bcode&state=") + state);
    // The request is sent in 7-byte pieces with pauses, so the server must assemble the head
    // across several reads.
    for (std::size_t i = 0; i < request.size(); i += 7) {
        client.send(request.substr(i, 7));
        std::this_thread::sleep_for(2ms);
    }
    std::string answer = client.answer();
    EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK");
    EXPECT_EQ(body(answer), OpenAIProPlusCallbackServer::successPage());
    EXPECT_NE(answer.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(answer.find("Content-Length: " + std::to_string(body(answer).size()) + "\r\n"),
              std::string::npos);
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
    // The code is percent-decoded: the%2Bcode arrives as the+code.
    EXPECT_EQ(waiting.get(), "the+code");
}

// Nothing a stray local program sends can end the sign-in: it gets its page, and the real
// callback still succeeds afterwards.
TEST_F(OpenAIProPlusCallbackServerTest, StrayRequestsGetTheirPagesAndTheWaitGoesOn) {
    struct Case {
        std::string request;
        std::string status;
        std::string message;
    };
    // Other paths give 404, and a missing state is reported before the code or error is looked at.
    // A wrong state wins over an error parameter, a repeated code or a raw angle bracket makes the
    // URL invalid, and a bad request line or a raw high byte in the target makes the request
    // invalid. Text without a head end gets no answer at all.
    const std::vector<Case> cases = {
        {get("/favicon.ico"), "HTTP/1.1 404 Not Found", "Not found."},
        {get("/"), "HTTP/1.1 404 Not Found", "Not found."},
        {get("/auth/callback"), "HTTP/1.1 400 Bad Request", "Missing state value."},
        {get("/auth/callback?code=c"), "HTTP/1.1 400 Bad Request", "Missing state value."},
        {get("/auth/callback?code=c&state=wrong"), "HTTP/1.1 400 Bad Request", "Invalid state value."},
        {get("/auth/callback?error=access_denied&state=wrong"), "HTTP/1.1 400 Bad Request",
         "Invalid state value."},
        {get("/auth/callback?error=access_denied"), "HTTP/1.1 400 Bad Request", "Missing state value."},
        {get(std::string("/auth/callback?code=a&code=b&state=") + state), "HTTP/1.1 400 Bad Request",
         "Invalid callback URL."},
        {get("/auth/callback?x=<script>"), "HTTP/1.1 400 Bad Request", "Invalid callback URL."},
        {"GET\r\n\r\n", "HTTP/1.1 400 Bad Request", "Invalid callback request."},
        {"GET /auth/callback?state=\xff HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request",
         "Invalid callback request."},
        {"garbage without a head end", "", ""}, // dropped after the idle time, no answer
    };
    for (const auto& [request, status, message] : cases) {
        std::string answer = ask(request);
        EXPECT_EQ(statusLine(answer), status) << request;
        if (!message.empty()) {
            EXPECT_EQ(body(answer), OpenAIProPlusCallbackServer::failurePage(message)) << request;
        }
    }
    // None of the stray requests ended the wait, and the real callback afterwards still delivers
    // its code.
    EXPECT_TRUE(stillWaiting());
    EXPECT_EQ(statusLine(ask(get(std::string("/auth/callback?code=real&state=") + state))),
              "HTTP/1.1 200 OK");
    EXPECT_EQ(waiting.get(), "real");
}

TEST_F(OpenAIProPlusCallbackServerTest, EmptyAndOversizedConnectionsAreAnsweredAndClosed) {
    RawClient empty(port);
    // A connection that sends nothing and half-closes still gets the 400 page for an invalid
    // request.
    empty.endSending();
    std::string answer = empty.answer();
    EXPECT_EQ(statusLine(answer), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(body(answer), OpenAIProPlusCallbackServer::failurePage("Invalid callback request."));

    RawClient huge(port);
    // A 70 KiB head is refused with 400 even though it never ends, unlike the short garbage case,
    // which only times out.
    huge.send("GET /auth/callback?state=" + std::string(70 * 1024, 'a'));
    answer = huge.answer();
    EXPECT_EQ(statusLine(answer), "HTTP/1.1 400 Bad Request");
    EXPECT_TRUE(stillWaiting());
}

// A browser's preconnect sends nothing; it must not hold up the real callback.
TEST_F(OpenAIProPlusCallbackServerTest, ASilentClientDoesNotBlockTheCallback) {
    // This connection stays open and silent, as a preconnect would.
    RawClient silent(port);
    ASSERT_TRUE(silent.connected());
    EXPECT_EQ(statusLine(ask(get(std::string("/auth/callback?code=c1&state=") + state))), "HTTP/1.1 200 OK");
    EXPECT_EQ(waiting.get(), "c1");
    // The silent connection gets an empty answer, read after the 1 s idle drop.
    EXPECT_EQ(silent.answer(), ""); // dropped without a word after the idle time
}

// The browser that carries the state brings the sign-in's answer, whatever it is, and the wait
// ends with it at once rather than at the time-out: a missing code, the authorization server's
// error (its "error_description", else "error", shown escaped), or access_denied, a cancelled login.
TEST_F(OpenAIProPlusCallbackServerTest, TheRightStateEndsTheWaitWithTheCallbacksAnswer) {
    enum class Ending { missingCode, serverError, cancelled };
    struct Case {
        std::string query; // the callback's parameters besides the state
        std::string shown; // the page's message, before escaping
        std::string error; // the description the wait ends with
        Ending ending;
    };
    // The expected descriptions come from the error factories, so the test follows any change to
    // their wording.
    const std::string cancelled = OpenAIProPlusAuthError::loginCanceled().description();
    const std::string noCode = OpenAIProPlusAuthError::missingAuthorizationCode().description();
    // An empty or bare code counts as missing, and an empty error_description falls back to error.
    // An error wins over a code that is also present, and '+' in the description stays literal.
    // access_denied always ends as loginCanceled, while the page still shows the server's text.
    const std::vector<Case> cases = {
        {"", "Missing authorization code.", noCode, Ending::missingCode},
        {"code=", "Missing authorization code.", noCode, Ending::missingCode},
        {"code", "Missing authorization code.", noCode, Ending::missingCode},
        {"error=server_error", "server_error", "server_error", Ending::serverError},
        {"error=server_error&error_description=", "server_error", "server_error", Ending::serverError},
        {"error=temporarily_unavailable&error_description=Try%20later&code=c", "Try later", "Try later",
         Ending::serverError},
        {"error=server_error&error_description=%3Cb%3E%22Tom%22%20%26%20Jerry%27s%3C%2Fb%3E%20%C3%A9+x",
         "<b>\"Tom\" & Jerry's</b> \xC3\xA9+x", "<b>\"Tom\" & Jerry's</b> \xC3\xA9+x", Ending::serverError},
        {"error=access_denied", "access_denied", cancelled, Ending::cancelled},
        {"error=access_denied&error_description=You%20said%20no", "You said no", cancelled,
         Ending::cancelled},
    };
    for (const auto& [query, shown, error, ending] : cases) {
        SCOPED_TRACE(query);
        // Each case ends the wait, so each needs a fresh server.
        startServer();
        std::string answer =
            ask(get("/auth/callback?" + (query.empty() ? "" : query + "&") + "state=" + state));
        EXPECT_EQ(statusLine(answer), "HTTP/1.1 400 Bad Request");
        EXPECT_EQ(body(answer), OpenAIProPlusCallbackServer::failurePage(shown));
        EXPECT_NE(answer.find("Content-Length: " + std::to_string(body(answer).size()) + "\r\n"),
                  std::string::npos);
        // Within 10 s means the wait ended on the callback, not at its 20 s time-out.
        ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready) << "the wait went on";
        try {
            waiting.get();
            ADD_FAILURE() << "the wait should fail";
        } catch (const OpenAIProPlusAuthError& failure) {
            EXPECT_EQ(failure.description(), error);
            EXPECT_EQ(failure.kind(), ending == Ending::cancelled
                                          ? OpenAIProPlusAuthError::Kind::loginCanceled
                                          : OpenAIProPlusAuthError::Kind::missingAuthorizationCode);
            EXPECT_NE(ending, Ending::serverError) << "ended as the sign-in's own error";
        } catch (const OpenAIProPlusAuthorizationServerError& failure) {
            EXPECT_EQ(failure.description(), error);
            EXPECT_EQ(ending, Ending::serverError) << "ended as the server's error";
        }
    }
    // failurePage escapes <, >, ", & and ' before placing the message in the page.
    EXPECT_NE(OpenAIProPlusCallbackServer::failurePage("<b>\"Tom\" & Jerry's</b>")
                  .find("<p style=\"margin:0;color:#b7b1b1;\">&lt;b&gt;&quot;Tom&quot; &amp; "
                        "Jerry&#39;s&lt;/b&gt;</p>"),
              std::string::npos);
}

TEST_F(OpenAIProPlusCallbackServerTest, TheStartPageRedirectsToTheAuthorizePage) {
    // Before setStartRedirect, the start path is answered like any unknown path.
    EXPECT_EQ(statusLine(ask(get("/auth/start"))), "HTTP/1.1 404 Not Found"); // nothing set yet
    server->setStartRedirect("https://issuer.example/oauth/authorize?state=s");
    std::string answer = ask(get("/auth/start"));
    EXPECT_EQ(statusLine(answer), "HTTP/1.1 302 Found");
    EXPECT_NE(answer.find("\r\nLocation: https://issuer.example/oauth/authorize?state=s\r\n"),
              std::string::npos);
    // Serving the start page leaves the wait pending.
    EXPECT_TRUE(stillWaiting());
}

TEST(OpenAIProPlusCallbackServerWaitTest, TimeOutCancelAndEarlyOutcomes) {
    auto& network = Platform::PosixTcpNetwork::shared();
    {
        // With default options, a 50 ms wait with no callback ends as callbackTimeout.
        OpenAIProPlusCallbackServer server(network, 0, state);
        server.start();
        try {
            server.waitForCode(50ms);
            ADD_FAILURE() << "expected a time-out";
        } catch (const OpenAIProPlusAuthError& error) {
            EXPECT_EQ(error.kind(), OpenAIProPlusAuthError::Kind::callbackTimeout);
        }
    }
    {
        OpenAIProPlusCallbackServer server(network, 0, state);
        server.start();
        std::stop_source stop;
        // The jthread is joined at the end of the block, after the wait has thrown.
        std::jthread canceller([&] {
            std::this_thread::sleep_for(50ms);
            stop.request_stop();
        });
        EXPECT_THROW(server.waitForCode(20s, stop.get_token()), CancellationError);
    }
    {
        OpenAIProPlusCallbackServer server(network, 0, state);
        server.start();
        // The first outcome wins. A value set before the wait is returned, a later finish is
        // ignored, and repeated waits give the same value.
        server.finish(std::string("decided before the wait"));
        EXPECT_EQ(server.waitForCode(20s), "decided before the wait");
        server.finish(std::make_exception_ptr(CancellationError())); // too late: no effect
        EXPECT_EQ(server.waitForCode(20s), "decided before the wait");
    }
}

// Connections of a finished sign-in linger in TIME_WAIT; the next attempt must still get the port.
TEST(OpenAIProPlusCallbackServerWaitTest, ThePortCanBeTakenAgainRightAfterASignIn) {
    auto& network = Platform::PosixTcpNetwork::shared();
    std::uint16_t port = 0;
    {
        // Port 0 is used first and the chosen port is read back, so the second server binds
        // exactly that port.
        OpenAIProPlusCallbackServer first(network, 0, state);
        first.start();
        port = first.port();
        RawClient client(port);
        client.send(get(std::string("/auth/callback?code=c&state=") + state));
        EXPECT_EQ(statusLine(client.answer()), "HTTP/1.1 200 OK");
        EXPECT_EQ(first.waitForCode(5s), "c");
        first.stop();
    }
    OpenAIProPlusCallbackServer second(network, port, state);
    // Binding right after the first server's connection closed must succeed despite lingering
    // TIME_WAIT sockets.
    EXPECT_NO_THROW(second.start());
}

} // namespace
