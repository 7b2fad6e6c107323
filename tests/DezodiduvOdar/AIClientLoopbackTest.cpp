// The client over real HTTP: libcurl against the loopback server replaying recorded provider
// bodies.
#include "DezodiduvOdar/AIClient.h"
#include "DezodiduvOdar/TextUtilities.h"
#include "Platform/Http/CurlHttpTransport.h"
#include "Support/AdapterTestSupport.h"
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
using Ending = TestSupport::LoopbackResponse::Ending;

namespace {

// One set of diagnostics serves every streaming call in this file; its id is generated once, when
// the test binary starts.
const AIClient::StreamingRequestDiagnostics diagnostics{"anthropic", "claude-test", Uuid::generate()};

// Each test gets a fresh loopback server, recording logger and client, and the client is built
// from the logger alone, so requests go out through real sockets to responses the server has
// queued or computes.
class AIClientLoopbackTest : public ::testing::Test {
protected:
    // Builds the request that every test sends, plain ones included, to the server's /v1/messages
    // with a fixed body and key. The idle time-out defaults to the client's own request time-out,
    // and the stall tests pass 300 ms so that a silent server ends the call quickly.
    Platform::HttpRequest streamRequest(std::chrono::milliseconds idleTimeout = AIClient::requestTimeout) {
        auto request =
            AIClient::makeRequest(server.url("/v1/messages"), R"({"stream":true})",
                                  {{"x-api-key", "test-key"}, {"Content-Type", "application/json"}});
        // Set on the built headers after makeRequest; the first test checks that the server
        // received it.
        AIClient::setHeaderField(request.headers, "Accept", "text/event-stream");
        request.idleTimeout = idleTimeout;
        return request;
    }

    // A phase counts only where it directly follows "ms] " in a logged line, so the same words
    // inside some other message do not match.
    bool logged(const std::string& phase) const { return logger.contains("ms] " + phase); }

    TestSupport::LoopbackServer server;
    TestSupport::RecordingLogger logger;
    AIClient client{logger}; // the application's form: the shared libcurl transport
    std::vector<std::string> partials;
    // Keeps every partial text as an owned string; a test replaces this handler when it must act
    // on a partial.
    PartialResponseHandler onPartial = [this](std::string_view text) { partials.emplace_back(text); };
};

// The recorded stream is replayed in small pieces a millisecond apart, so events split across
// reads must be put back together. Each partial is the whole text so far, not just the newest
// piece.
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
    // The Accept header and the body arrived as they were built.
    EXPECT_EQ(received.header("Accept"), "text/event-stream");
    EXPECT_EQ(received.body, R"({"stream":true})");
}

TEST_F(AIClientLoopbackTest, CancellingWhileTheServerIsSilentEndsAtOnce) {
    // The server sends one text delta and then keeps the connection open without sending more, so
    // only the stop token can end the call.
    server.enqueue(LoopbackResponse::eventStream(
                       "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"Hi\"}}\n\n")
                       .stall());
    std::stop_source stop;
    // Declared after stop, so it is destroyed and joined first and the cancelling thread never
    // outlives the stop source it uses.
    std::jthread canceller;
    // The stop is requested from another thread after the first partial, so it arrives while the
    // client waits on the silent socket rather than from inside its own callback.
    onPartial = [&](std::string_view) { canceller = std::jthread([&] { stop.request_stop(); }); };
    EXPECT_THROW(client.performStreamingRequest(streamRequest(), diagnostics,
                                                TestSupport::decodeAnthropicEvent, onPartial,
                                                stop.get_token()),
                 CancellationError);
    EXPECT_TRUE(logged("Request canceled."));
    // Unlike a time-out after text, a cancellation returns no partial result.
    EXPECT_FALSE(logged("returning partial output"));
    // The client closed its connection, so the server has nothing left to wait on.
    EXPECT_TRUE(server.waitForClientDisconnects(1));
}

TEST_F(AIClientLoopbackTest, AStallEndsAtTheIdleTimeOut) {
    // After some text the stream is interrupted, not lost.
    server.enqueue(LoopbackResponse::eventStream(
                       "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"Par\"}}\n")
                       .stall());
    // With a 300 ms idle time-out, the stall after "Par" ends the read, and the text already
    // decoded comes back marked interrupted instead of as an error.
    auto result = client.performStreamingRequest(streamRequest(300ms), diagnostics,
                                                 TestSupport::decodeAnthropicEvent, onPartial, {});
    EXPECT_EQ(result.outputText, "Par");
    EXPECT_TRUE(result.interrupted);
    EXPECT_TRUE(logged("Request failed after partial response; returning partial output."));

    // Before any text the transport's time-out passes up.
    server.enqueue(LoopbackResponse::eventStream("event: ping\ndata: {\"type\":\"ping\"}\n\n").stall());
    // A ping event gives no text, so when the same time-out fires there is nothing to return and
    // the call throws; FAIL is reached only if the call returns.
    try {
        client.performStreamingRequest(streamRequest(300ms), diagnostics, TestSupport::decodeAnthropicEvent,
                                       onPartial, {});
        FAIL();
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpError::Kind::timedOut);
    }
    EXPECT_TRUE(logged("Request failed before usable output: The request timed out."));
}

// The 404 comes with a JSON error body, yet a streaming request reads only the status: no error
// message is parsed and no first response byte is logged.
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
    // performRequest reads the body to its end before decoding, and both timing figures and a
    // summary of the body are filled.
    auto decoded = client.performRequest(streamRequest(),
                                         [](std::string_view body) { return JSONValue::parse(body); }, {});
    EXPECT_EQ(*decoded.value.member("stop_reason")->stringValue(), "end_turn");
    EXPECT_TRUE(decoded.timing.ttfbSeconds && decoded.timing.transferSeconds);
    EXPECT_TRUE(decoded.responseSummary);

    server.enqueue(
        LoopbackResponse::json(400, TestSupport::providerFixture("gemini-error-400-invalid-key.txt")));
    // The 400 body carries the server's own message, and that message becomes the text shown to
    // the user.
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
        // The summary keeps a bounded prefix and states the full length: 12 + 1048576 + 14 =
        // 1048602 characters for this page.
        EXPECT_TRUE(error.responseSummary()->ends_with("(truncated, " + std::to_string(page.size()) +
                                                       " chars total)"));
    }
    // Covers all three plain requests above, the failed ones included.
    EXPECT_TRUE(logger.lines().empty()) << "plain requests write no log line";
}

// Faults of the server or the network end in the message they are documented to give, with the
// text received so far kept and nothing left waiting.
TEST_F(AIClientLoopbackTest, InterimAndRedirectAnswersAreFailedRequests) {
    // A 100 interim head comes before the real 307 answer, so the client must skip it and report
    // the 307 itself; Content-Length 29 is exactly the length of the JSON body.
    const std::string redirect = "HTTP/1.1 100 Continue\r\n\r\n"
                                 "HTTP/1.1 307 Temporary Redirect\r\nLocation: http://127.0.0.1:1/\r\n"
                                 "Content-Type: application/json\r\nContent-Length: 29\r\n\r\n"
                                 R"({"error":{"message":"Moved"}})";
    server.enqueue(LoopbackResponse::raw(redirect));
    auto plain = TestSupport::clientErrorOf([&] {
        client.performRequest(streamRequest(), [](std::string_view body) { return JSONValue::parse(body); },
                              {});
    });
    // The plain path parses the redirect's body, so its error message reaches the user.
    EXPECT_EQ(plain.statusCode(), 307);
    EXPECT_EQ(plain.userFacingMessage(), "Moved");

    server.enqueue(LoopbackResponse::raw(redirect));
    auto streamed = TestSupport::clientErrorOf([&] {
        client.performStreamingRequest(streamRequest(), diagnostics, TestSupport::decodeAnthropicEvent,
                                       onPartial, {});
    });
    EXPECT_EQ(streamed.statusCode(), 307);
    // The streaming path never reads the body, so it falls back to the generic message.
    EXPECT_EQ(streamed.userFacingMessage(), "Request failed. Please try again.");
    EXPECT_EQ(server.requests().size(), 2u) << "a redirect is never followed";
}

TEST_F(AIClientLoopbackTest, BrokenConnectionsEndInTheTransportErrorOrThePartialAnswer) {
    // Three ways a connection breaks: closed before any head, reset inside an unfinished line
    // before any text, and reset after one complete delta line.
    struct Case {
        const char* name;
        LoopbackResponse response;
        std::string partial; // empty: the transport's error passes up
    };
    const std::string delta = "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"Hal\"}}\n";
    Case cases[] = {
        {"closed before the head", LoopbackResponse::raw(""), ""},
        {"reset mid-line before text",
         LoopbackResponse::eventStream("data: {\"ty").pause(20ms).ending(Ending::reset), ""},
        {"reset mid-line after text",
         LoopbackResponse::eventStream(delta + "data: {\"type\":\"content").pause(20ms).ending(Ending::reset),
         "Hal"},
    };
    for (auto& [name, response, partial] : cases) {
        SCOPED_TRACE(name);
        server.enqueue(std::move(response));
        if (partial.empty()) {
            try {
                client.performStreamingRequest(streamRequest(), diagnostics,
                                               TestSupport::decodeAnthropicEvent, onPartial, {});
                FAIL();
            } catch (const HttpError& error) {
                EXPECT_EQ(error.kind(), HttpError::Kind::connectionLost);
                // The error's text must not carry the server's address.
                EXPECT_EQ(std::string(error.what()).find("127.0.0.1"), std::string::npos);
            }
        } else {
            auto result = client.performStreamingRequest(streamRequest(), diagnostics,
                                                         TestSupport::decodeAnthropicEvent, onPartial, {});
            // Only the complete "Hal" line counts; the unfinished line cut off by the reset is
            // dropped.
            EXPECT_EQ(result.outputText, partial);
            EXPECT_TRUE(result.interrupted);
        }
    }
}

TEST_F(AIClientLoopbackTest, InvalidUtf8IsReplacedInAnswersAndNeverShownFromErrorBodies) {
    // The second delta holds the bytes 0xFF 0xFE, which never occur in UTF-8. The answer must
    // still be valid UTF-8 and keep the valid "ok" before them, while the exact replacement is
    // left open.
    server.enqueue(LoopbackResponse::eventStream(
        "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"ok\"}}\n"
        "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"\xff\xfe!\"}}\n\n",
        5));
    auto result = client.performStreamingRequest(streamRequest(), diagnostics,
                                                 TestSupport::decodeAnthropicEvent, onPartial, {});
    EXPECT_TRUE(isValidUtf8(result.outputText));
    EXPECT_TRUE(result.outputText.starts_with("ok")) << result.outputText;

    // 0xC3 starts a two-byte sequence, but 0x28 is not a continuation byte. The user gets the
    // generic message, and the summary is kept but must be valid UTF-8.
    server.enqueue(LoopbackResponse(500).header("Content-Type", "text/plain").body("Broken \xc3\x28 page"));
    auto error = TestSupport::clientErrorOf([&] {
        client.performRequest(streamRequest(), [](std::string_view body) { return JSONValue::parse(body); },
                              {});
    });
    EXPECT_EQ(error.statusCode(), 500);
    EXPECT_EQ(error.userFacingMessage(), "Request failed. Please try again.");
    ASSERT_TRUE(error.responseSummary());
    EXPECT_TRUE(isValidUtf8(*error.responseSummary()));
}

TEST_F(AIClientLoopbackTest, AFiftyMegabyteErrorBodyGivesAShortMessage) {
    // 50 << 20 gives 52428800 characters inside the error message field, and the client must still
    // keep both the user's message and what() short.
    std::string body = R"({"error":{"message":")" + std::string(50 << 20, 'e') + R"("}})";
    server.enqueue(LoopbackResponse(503).header("Content-Type", "application/json").body(body));
    auto error = TestSupport::clientErrorOf([&] {
        client.performRequest(streamRequest(), [](std::string_view body) { return JSONValue::parse(body); },
                              {});
    });
    EXPECT_EQ(error.statusCode(), 503);
    EXPECT_LT(error.userFacingMessage().size(), 1000u);
    EXPECT_LT(std::string(error.what()).size(), 4000u);

    // A stream's error body is not read at all.
    server.enqueue(LoopbackResponse(503).header("Content-Type", "application/json").body(body));
    auto streamed = TestSupport::clientErrorOf([&] {
        client.performStreamingRequest(streamRequest(), diagnostics, TestSupport::decodeAnthropicEvent,
                                       onPartial, {});
    });
    EXPECT_EQ(streamed.statusCode(), 503);
}

TEST_F(AIClientLoopbackTest, AGzipBodyIsReadAsItsText) {
    const std::string compressed("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\x4a\x2d\x2a\xca\x2f\x52"
                                 "\xb2\xaa\x56\xca\x4d\x2d\x2e\x4e\x4c\x4f\x55\xb2\x52\x72\xaf\xca\x2c\x28"
                                 "\x48\x4d\xd1\x53\xaa\xad\x05\x00\xfc\x36\x5d\xac\x20\x00\x00\x00",
                                 52);
    // The compressed bytes are sent with a gzip Content-Encoding, so the expected message can only
    // come from a body the client decompressed before parsing.
    server.enqueue(LoopbackResponse(429)
                       .header("Content-Type", "application/json")
                       .header("Content-Encoding", "gzip")
                       .body(compressed));
    auto error = TestSupport::clientErrorOf([&] {
        client.performRequest(streamRequest(), [](std::string_view body) { return JSONValue::parse(body); },
                              {});
    });
    EXPECT_EQ(error.statusCode(), 429);
    EXPECT_EQ(error.userFacingMessage(), "Gzipped.");
}

} // namespace
