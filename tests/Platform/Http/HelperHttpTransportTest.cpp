#include "Platform/Http/HelperHttpTransport.h"

#include "Platform/Http/HttpFrames.h"
#include "Support/ChildProcesses.h"
#include "Support/LoopbackServer.h"
#include "Support/TestEnvironment.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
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

std::filesystem::path builtHelper() {
    return std::filesystem::path(VELLICOR_BUILD_DIR) / "lib/vellicor" / Platform::httpsHelperExecutableName;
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
// missing, one that ends without a word (as one of a build before the versions did), one of
// another build (an agent that kept running across an upgrade), one that echoes, one that writes
// what is not a frame. Nothing is asked of any of them.
TEST(HelperHttpTransportTest, AHelperThatCannotServeGivesAClearError) {
    LoopbackServer server;
    TestSupport::TemporaryDirectory folder;
    const auto foreignHello = folder.write(
        "hello", Platform::HttpFrames::frame(Platform::HttpFrames::Type::hello, "vellicor-https 2 0.0.9-1"));
    const auto foreign = folder.write("vellicor-https", "#!/bin/sh\ncat '" + foreignHello.string() +
                                                            "'\nexec cat >/dev/null\n");
    std::filesystem::permissions(foreign, std::filesystem::perms::owner_all);
    struct Case {
        std::string program;
        HttpError::Kind kind;
        const char* message;
    };
    const Case cases[] = {
        {"/nonexistent/vellicor-https", HttpError::Kind::other, "could not be started"},
        {"/bin/true", HttpError::Kind::other, "ended before it said its version"},
        {foreign.string(), HttpError::Kind::other,
         "is of another build (vellicor-https 2 0.0.9-1) than this Vellicor"},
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
    EXPECT_TRUE(server.requests().empty());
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

// A helper that answered waits for the next request, its connection with it, also once the
// panel's unused helpers are ended; one opening has one helper, also when a request came before
// the panel's own start. Escape stops the transfer by a frame and keeps the helper.
TEST(HelperHttpTransportTest, KeepsOneHelperWithItsConnectionAcrossOpeningsAndCancels) {
    LoopbackServer server;
    HelperHttpTransport transport(builtHelper(), 10min);
    server.enqueue(LoopbackResponse::eventStream("data: a\n\n").stall());
    std::stop_source stop;
    std::jthread canceller;
    Recorder cancelled;
    cancelled.afterBody = [&] {
        transport.prepare(); // the panel's own start, while a saved command's request runs
        canceller = std::jthread([&] { stop.request_stop(); });
    };
    EXPECT_EQ(failureOf(transport, post(server.url()), cancelled, stop.get_token()).kind(),
              HttpError::Kind::cancelled);
    EXPECT_TRUE(server.waitForClientDisconnects(1)) << "the transfer was stopped";
    const auto helpers = childProcesses();
    ASSERT_EQ(helpers.size(), 1u) << "the cancelled helper stays, and no second one was started";
    EXPECT_EQ(helpers[0].name, "vellicor-https");

    for (int opening = 0; opening < 2; ++opening) {
        transport.prepare();
        server.enqueue(LoopbackResponse::json(200, "{}"));
        Recorder answered;
        transport.perform(post(server.url()), answered, {});
        EXPECT_EQ(answered.body, "{}");
        transport.endUnusedHelpers(); // the panel hides
        const auto kept = childProcesses();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].pid, helpers[0].pid);
    }

    transport.closeIdleConnections();
    EXPECT_TRUE(childProcesses().empty());
    transport.prepare();
    EXPECT_EQ(childProcesses().size(), 1u);
    transport.endUnusedHelpers();
    EXPECT_TRUE(childProcesses().empty()) << "a helper that made no request holds nothing to keep";
}

// A waiting helper ends by itself once libcurl would no longer reuse its connection, whether it
// served an opening or a request made before any (a sign-in renewal, the catalog); and no process
// is left behind.
TEST(HelperHttpTransportTest, AWaitingHelperEndsOnceItsIdleTimeIsUp) {
    LoopbackServer server;
    HelperHttpTransport transport(builtHelper(), 50ms);
    for (const bool prepared : {false, true}) {
        SCOPED_TRACE(prepared ? "an opening's" : "before the first opening");
        if (prepared) {
            transport.prepare();
        }
        server.enqueue(LoopbackResponse::json(200, "{}"));
        Recorder answered;
        transport.perform(post(server.url()), answered, {});
        EXPECT_EQ(answered.body, "{}");
        EXPECT_TRUE(TestSupport::eventually([] { return childProcesses().empty(); }))
            << "the helper outlived its idle time";
    }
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
        const std::string program = builtHelper().string();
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

    pid_t pid() const { return pid_; }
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

std::string hello(std::string_view version) {
    return Platform::HttpFrames::frame(Platform::HttpFrames::Type::hello, version);
}

// The helper ends with the agent: its input closes when the agent goes, whether it waits for a
// request or serves one (which it stops, closing the connection).
TEST(HelperHttpTransportTest, TheHelperEndsWhenTheAgentGoes) {
    LoopbackServer server;
    server.enqueue(LoopbackResponse::eventStream("data: a\n\n").stall());
    for (const bool serving : {false, true}) {
        SCOPED_TRACE(serving ? "serving" : "waiting");
        HelperProcess helper;
        ASSERT_TRUE(helper.write(hello(Platform::HttpFrames::version())));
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

// An agent of another build, or one that does not say its version first, gets nothing done:
// the helper ends without making its request.
TEST(HelperHttpTransportTest, TheHelperServesNoAgentOfAnotherBuild) {
    LoopbackServer server;
    const std::string request = Platform::HttpFrames::frame(
        Platform::HttpFrames::Type::request, Platform::HttpFrames::encodeRequest(post(server.url())));
    for (const std::string& first : {hello("vellicor-https 1 0.0.9-1"), std::string()}) {
        HelperProcess helper;
        ASSERT_TRUE(helper.write(first + request));
        EXPECT_TRUE(helper.endsWithin(10s));
    }
    EXPECT_TRUE(server.requests().empty());
}

std::vector<std::string> descriptorsOf(pid_t pid) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The soft and hard limits of the core dump's size.
std::pair<std::string, std::string> coreLimitsOf(pid_t pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    constexpr std::string_view name = "Max core file size";
    for (std::string line; std::getline(limits, line);) {
        if (line.starts_with(name)) {
            std::istringstream values(line.substr(name.size()));
            std::pair<std::string, std::string> both;
            values >> both.first >> both.second;
            return both;
        }
    }
    return {};
}

// The helper holds keys: whoever starts it (the agent, or anything that leaves a descriptor
// open), it keeps no descriptor beyond its standard streams and writes no core dump.
TEST(HelperHttpTransportTest, TheHelperHoldsItsKeysAsASecretHolderDoes) {
    const int leaked = ::open("/dev/null", O_RDONLY); // inherited by whatever this process starts
    ASSERT_GE(leaked, 0);
    HelperHttpTransport transport(builtHelper(), 10min);
    transport.prepare();
    const auto helpers = childProcesses();
    ASSERT_EQ(helpers.size(), 1u);
    HelperProcess byHand; // started without the agent's care
    ASSERT_TRUE(byHand.write(hello(Platform::HttpFrames::version())));
    for (const pid_t pid : {static_cast<pid_t>(helpers[0].pid), byHand.pid()}) {
        SCOPED_TRACE(pid);
        // It hardens itself first thing, yet a moment after it started.
        const std::pair<std::string, std::string> noCore{"0", "0"};
        const std::vector<std::string> standardStreams{"0", "1", "2"};
        EXPECT_TRUE(TestSupport::eventually(
            [&] { return coreLimitsOf(pid) == noCore && descriptorsOf(pid) == standardStreams; }));
        EXPECT_EQ(descriptorsOf(pid), standardStreams);
        EXPECT_EQ(coreLimitsOf(pid), noCore);
    }
    ::close(leaked);
}

} // namespace
