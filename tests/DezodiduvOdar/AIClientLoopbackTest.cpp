// The client over real HTTP: libcurl against the loopback server replaying recorded provider
// bodies.
#include "DezodiduvOdar/AIClient.h"
#include "Platform/Http/CurlHttpTransport.h"
#include "Support/LoopbackServer.h"
#include "Support/RecordingLogger.h"
#include "Support/StreamDecoders.h"
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <thread>

using namespace DezodiduvOdar;
using namespace std::chrono_literals;
using Platform::HttpError;
using TestSupport::LoopbackResponse;

namespace {

const AIClient::StreamingRequestDiagnostics diagnostics{"anthropic", "claude-test", Uuid::generate()};

class AIClientLoopbackTest : public ::testing::Test {
protected:
    Platform::HttpRequest streamRequest(std::chrono::milliseconds idleTimeout = AIClient::requestTimeout) {
        auto request =
            AIClient::makeRequest(server.url("/v1/messages"), R"({"stream":true})",
                                  {{"x-api-key", "test-key"}, {"Content-Type", "application/json"}});
        AIClient::setHeaderField(request.headers, "Accept", "text/event-stream");
        request.idleTimeout = idleTimeout;
        return request;
    }

    bool logged(const std::string& phase) const { return logger.contains("ms] " + phase); }

    TestSupport::LoopbackServer server;
    TestSupport::RecordingLogger logger;
    AIClient client{logger}; // the application's form: the shared libcurl transport
    std::vector<std::string> partials;
    PartialResponseHandler onPartial = [this](std::string_view text) { partials.emplace_back(text); };
};

TEST_F(AIClientLoopbackTest, StreamsARecordedAnswerArrivingInSmallPieces) {
    server.enqueue(LoopbackResponse::eventStream(
        TestSupport::providerFixture("anthropic-messages-stream-text.txt"), 16, 1ms));
    auto result = client.performStreamingRequest(streamRequest(), diagnostics,
                                                 TestSupport::decodeAnthropicEvent, onPartial, {});
    EXPECT_EQ(result.outputText, "[12345,67890]");
    EXPECT_EQ(result.usage, (AIUsage{135, 10, std::nullopt, false}));
    EXPECT_EQ(partials, (std::vector<std::string>{"[", "[12", "[12345,", "[12345,67890]"}));
    EXPECT_FALSE(result.interrupted);
    EXPECT_TRUE(logged("Request completed."));

    auto received = server.requests().at(0);
    EXPECT_EQ(received.header("Accept"), "text/event-stream");
    EXPECT_EQ(received.body, R"({"stream":true})");
}

TEST_F(AIClientLoopbackTest, CancellingWhileTheServerIsSilentEndsAtOnce) {
    server.enqueue(LoopbackResponse::eventStream(
                       "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"Hi\"}}\n\n")
                       .stall());
    std::stop_source stop;
    std::jthread canceller;
    onPartial = [&](std::string_view) { canceller = std::jthread([&] { stop.request_stop(); }); };
    EXPECT_THROW(client.performStreamingRequest(streamRequest(), diagnostics,
                                                TestSupport::decodeAnthropicEvent, onPartial,
                                                stop.get_token()),
                 CancellationError);
    EXPECT_TRUE(logged("Request canceled."));
    EXPECT_FALSE(logged("returning partial output"));
    EXPECT_TRUE(server.waitForClientDisconnects(1));
}

TEST_F(AIClientLoopbackTest, AStallEndsAtTheIdleTimeOut) {
    // After some text the stream is interrupted, not lost.
    server.enqueue(LoopbackResponse::eventStream(
                       "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"Par\"}}\n")
                       .stall());
    auto result = client.performStreamingRequest(streamRequest(300ms), diagnostics,
                                                 TestSupport::decodeAnthropicEvent, onPartial, {});
    EXPECT_EQ(result.outputText, "Par");
    EXPECT_TRUE(result.interrupted);
    EXPECT_TRUE(logged("Request failed after partial response; returning partial output."));

    // Before any text the transport's time-out passes up.
    server.enqueue(LoopbackResponse::eventStream("event: ping\ndata: {\"type\":\"ping\"}\n\n").stall());
    try {
        client.performStreamingRequest(streamRequest(300ms), diagnostics, TestSupport::decodeAnthropicEvent,
                                       onPartial, {});
        FAIL();
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpError::Kind::timedOut);
    }
    EXPECT_TRUE(logged("Request failed before usable output: The request timed out."));
}

TEST_F(AIClientLoopbackTest, AnErrorStatusOfAStreamIsNotRead) {
    server.enqueue(
        LoopbackResponse::json(404, TestSupport::providerFixture("gemini-error-404-model-not-found.txt")));
    try {
        client.performStreamingRequest(streamRequest(), diagnostics, TestSupport::decodeAnthropicEvent,
                                       onPartial, {});
        FAIL();
    } catch (const AIClientError& error) {
        EXPECT_EQ(error.statusCode(), 404);
        EXPECT_EQ(error.message(), std::nullopt);
    }
    EXPECT_TRUE(logged("HTTP response received status=404."));
    EXPECT_FALSE(logged("First response byte observed."));
}

TEST_F(AIClientLoopbackTest, PlainRequestsReadTheWholeBody) {
    server.enqueue(
        LoopbackResponse::json(200, TestSupport::providerFixture("anthropic-messages-plain-200.txt")));
    auto decoded = client.performRequest(streamRequest(),
                                         [](std::string_view body) { return JSONValue::parse(body); }, {});
    EXPECT_EQ(*decoded.value.member("stop_reason")->stringValue(), "end_turn");
    EXPECT_TRUE(decoded.timing.ttfbSeconds && decoded.timing.transferSeconds);
    EXPECT_TRUE(decoded.responseSummary);

    server.enqueue(
        LoopbackResponse::json(400, TestSupport::providerFixture("gemini-error-400-invalid-key.txt")));
    try {
        client.performRequest(streamRequest(), [](std::string_view body) { return JSONValue::parse(body); },
                              {});
        FAIL();
    } catch (const AIClientError& error) {
        EXPECT_EQ(error.userFacingMessage(), "API key not valid. Please pass a valid API key.");
    }

    // An HTML error page of a megabyte: held whole, but only a bounded message reaches the user.
    std::string page = "<html><body>" + std::string(1 << 20, 'x') + "</body></html>";
    server.enqueue(LoopbackResponse(502).header("Content-Type", "text/html").body(page));
    try {
        client.performRequest(streamRequest(), [](std::string_view body) { return JSONValue::parse(body); },
                              {});
        FAIL();
    } catch (const AIClientError& error) {
        EXPECT_EQ(error.statusCode(), 502);
        EXPECT_LT(error.userFacingMessage().size(), 1000u);
        EXPECT_TRUE(error.responseSummary()->ends_with("(truncated, " + std::to_string(page.size()) +
                                                       " chars total)"));
    }
    EXPECT_TRUE(logger.lines().empty()) << "plain requests write no log line";
}

} // namespace
