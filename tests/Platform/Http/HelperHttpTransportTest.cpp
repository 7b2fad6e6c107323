#include "Platform/Http/HelperHttpTransport.h"

#include "Platform/Http/HttpFrames.h"
#include "Support/ChildProcesses.h"
#include "Support/LoopbackServer.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace std::chrono_literals;
using Platform::HelperHttpTransport;
using Platform::HttpError;
using Platform::HttpRequest;
using TestSupport::LoopbackResponse;
using TestSupport::LoopbackServer;

namespace {

std::vector<TestSupport::ChildProcess> childProcesses() {
    return TestSupport::childProcesses(::getpid());
}

struct Recorder : Platform::HttpResponseHandler {
    void onHead(const Platform::HttpResponseHead&) override { ++heads; }
    void onBody(std::string_view chunk) override {
        body.append(chunk);
        if (afterBody) {
            afterBody();
        }
    }
    int heads = 0;
    std::string body;
    std::function<void()> afterBody;
};

HttpRequest post(const std::string& url, std::chrono::milliseconds idleTimeout = 60s) {
    HttpRequest request;
    request.url = url;
    request.body = "{}";
    request.idleTimeout = idleTimeout;
    return request;
}

HttpError failureOf(HelperHttpTransport& transport, const HttpRequest& request, Recorder& recorder,
                    std::stop_token stop = {}) {
    try {
        transport.perform(request, recorder, stop);
    } catch (const HttpError& error) {
        return error;
    }
    ADD_FAILURE() << "the request succeeded";
    return HttpError(HttpError::Kind::other, 0, "");
}

// A helper that cannot serve ends the request with an error of its own, at once: one that is
// missing, one that ends without a word, one that echoes, one that writes what is not a frame.
TEST(HelperHttpTransportTest, AHelperThatCannotServeGivesAClearError) {
    LoopbackServer server;
    struct Case {
        const char* program;
        HttpError::Kind kind;
        const char* message;
    };
    const Case cases[] = {
        {"/nonexistent/vellicor-https", HttpError::Kind::other, "could not be started"},
        {"/bin/true", HttpError::Kind::connectionLost, "ended before"},
        {"/bin/cat", HttpError::Kind::other, "sent a request frame"},
        {"/usr/bin/yes", HttpError::Kind::other, "not a response frame"},
    };
    for (const auto& [program, kind, message] : cases) {
        SCOPED_TRACE(program);
        HelperHttpTransport transport(program);
        Recorder recorder;
        const HttpError error = failureOf(transport, post(server.url()), recorder);
        EXPECT_EQ(error.kind(), kind);
        EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
        EXPECT_EQ(recorder.heads, 0);
        EXPECT_TRUE(childProcesses().empty()) << "the failed helper is reaped";
    }
}

TEST(HelperHttpTransportTest, AHelperKilledMidStreamEndsTheRequestAsALostConnection) {
    LoopbackServer server;
    server.enqueue(LoopbackResponse::eventStream("data: a\n\n").stall());
    HelperHttpTransport transport;
    Recorder recorder;
    recorder.afterBody = [] {
        for (const auto& child : childProcesses()) {
            ::kill(static_cast<pid_t>(child.pid), SIGKILL);
        }
    };
    EXPECT_EQ(failureOf(transport, post(server.url()), recorder).kind(), HttpError::Kind::connectionLost);
    EXPECT_EQ(recorder.body, "data: a\n\n");
    EXPECT_TRUE(childProcesses().empty());

    server.enqueue(LoopbackResponse::json(200, "{}"));
    Recorder next;
    transport.perform(post(server.url()), next, {});
    EXPECT_EQ(next.body, "{}") << "the next request starts a new helper";
}

// A handler that ends the answer early (as the client does once a stream's last event is read)
// stops the request; the helper stays, libcurl loaded, for the next one.
TEST(HelperHttpTransportTest, AnAnswerItsHandlerEndsKeepsTheHelper) {
    LoopbackServer server;
    HelperHttpTransport transport;
    struct Enough {};
    server.enqueue(LoopbackResponse::eventStream("data: a\n\n").stall());
    Recorder ended;
    ended.afterBody = [] { throw Enough{}; };
    EXPECT_THROW(transport.perform(post(server.url()), ended, {}), Enough);
    EXPECT_TRUE(server.waitForClientDisconnects(1)) << "the request was stopped";
    const auto helpers = childProcesses();
    ASSERT_EQ(helpers.size(), 1u);

    server.enqueue(LoopbackResponse::json(200, "{}"));
    Recorder next;
    transport.perform(post(server.url()), next, {});
    EXPECT_EQ(next.body, "{}");
    ASSERT_EQ(childProcesses().size(), 1u);
    EXPECT_EQ(childProcesses()[0].pid, helpers[0].pid);
}

// A helper waits for the next request only until the panel's idle helpers are ended, and none
// waits again before the next opening prepares one; one cancelled while its stream idles is
// killed and reaped at once. No process is left behind.
TEST(HelperHttpTransportTest, LeavesNoHelperBehind) {
    LoopbackServer server;
    HelperHttpTransport transport;
    transport.prepare();
    ASSERT_EQ(childProcesses().size(), 1u);
    EXPECT_EQ(childProcesses()[0].name, "vellicor-https");

    server.enqueue(LoopbackResponse::json(200, "{}"));
    Recorder answered;
    transport.perform(post(server.url()), answered, {});
    EXPECT_EQ(childProcesses().size(), 1u) << "the prepared helper served the request and waits";
    transport.closeIdleConnections();
    EXPECT_TRUE(childProcesses().empty());

    server.enqueue(LoopbackResponse::json(200, "{}"));
    Recorder whileHidden;
    transport.perform(post(server.url()), whileHidden, {});
    EXPECT_EQ(whileHidden.body, "{}");
    EXPECT_TRUE(childProcesses().empty()) << "until the next opening, a helper ends with its request";

    server.enqueue(LoopbackResponse::eventStream("data: a\n\n").stall());
    std::stop_source stop;
    std::jthread canceller;
    Recorder cancelled;
    cancelled.afterBody = [&] { canceller = std::jthread([&] { stop.request_stop(); }); };
    EXPECT_EQ(failureOf(transport, post(server.url()), cancelled, stop.get_token()).kind(),
              HttpError::Kind::cancelled);
    EXPECT_TRUE(childProcesses().empty()) << "the cancelled helper is killed and reaped";
}

// The helper program run by hand: a pipe to its input, its output to a pipe nobody reads (the
// few frames it writes fit). Killed and reaped if it is still running at the end.
class HelperProcess {
public:
    HelperProcess() {
        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
            throw std::runtime_error("no pipe");
        }
        input_ = input[1];
        output_ = output[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        const std::string program =
            (std::filesystem::path(VELLICOR_BUILD_DIR) / "lib/vellicor" / Platform::httpsHelperExecutableName)
                .string();
        char* arguments[] = {const_cast<char*>(program.c_str()), nullptr};
        const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, arguments, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        if (spawned != 0) {
            throw std::runtime_error("the helper did not start");
        }
    }
    ~HelperProcess() {
        closeInput();
        ::close(output_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    bool write(const std::string& bytes) {
        return ::write(input_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    void closeInput() {
        if (input_ >= 0) {
            ::close(input_);
        }
        input_ = -1;
    }
    bool endsWithin(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = 0;
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

private:
    pid_t pid_ = 0;
    int input_ = -1;
    int output_ = -1;
};

// The helper ends with the agent: its input closes when the agent goes, whether it waits for a
// request or serves one (which it stops, closing the connection).
TEST(HelperHttpTransportTest, TheHelperEndsWhenTheAgentGoes) {
    LoopbackServer server;
    server.enqueue(LoopbackResponse::eventStream("data: a\n\n").stall());
    for (const bool serving : {false, true}) {
        SCOPED_TRACE(serving ? "serving" : "waiting");
        HelperProcess helper;
        if (serving) {
            ASSERT_TRUE(helper.write(
                Platform::HttpFrames::frame(Platform::HttpFrames::Type::request,
                                            Platform::HttpFrames::encodeRequest(post(server.url())))));
            ASSERT_TRUE(server.waitForRequests(1));
        }
        helper.closeInput();
        EXPECT_TRUE(helper.endsWithin(10s)) << "the helper outlived its agent";
        if (serving) {
            EXPECT_TRUE(server.waitForClientDisconnects(1));
        }
    }
}

} // namespace
