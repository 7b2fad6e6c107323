/*
 * Drives AIClient's plain request path against a fake transport that replays scripted responses,
 * with a clock that moves one second per read so that timings come out exact. The fixture's run
 * enqueues one response and performs one request decoded by decodeAnswer, and respond splits the
 * body into 7-byte chunks so the client must join several pieces. The tests check the decoded
 * value with its timing and summary, how statuses and bodies map to AIClientError kinds, that
 * transport errors and cancellation pass up as their own types, and that an endless body is cut
 * off.
 */
#include "DezodiduvOdar/AIClient.h"
#include "Platform/Http/FakeHttpTransport.h"
#include "Support/RecordingLogger.h"
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace DezodiduvOdar;
using Platform::FakeHttpResponse;
using Platform::HttpError;

namespace {

// A clock that moves one second each time it is read: start, head, end read 0, 1, 2 s.
AIClient::MonotonicClock steppingClock() {
    // Kept behind a shared pointer so that every copy of the returned callable advances the same
    // counter; each read adds 1'000'000'000, one second.
    auto now = std::make_shared<std::uint64_t>(0);
    return [now] {
        std::uint64_t value = *now;
        *now += 1'000'000'000;
        return value;
    };
}

struct Answer {
    std::string text;
};

// Throws JSONDecodingError unless the body has a string member named text; the case table shows
// the client turning that into decodingFailed.
Answer decodeAnswer(std::string_view body) {
    JSONValue json = JSONValue::parse(body);
    const JSONValue* text = json.member("text");
    if (!text || !text->stringValue()) {
        throw JSONDecodingError("no text");
    }
    return Answer{*text->stringValue()};
}

class AIClientPlainRequestTest : public ::testing::Test {
protected:
    AIClient::DecodedRequest<Answer> run(FakeHttpResponse response, std::stop_token stopToken = {}) {
        transport.enqueue(std::move(response));
        return client.performRequest(AIClient::makeRequest("https://example.com/v1", "{}"), decodeAnswer,
                                     stopToken);
    }

    static FakeHttpResponse respond(int status, std::string body) {
        FakeHttpResponse response;
        response.statusCode = status;
        // For example, {"text":"hi"} is 13 bytes and arrives as chunks of 7 and 6.
        response.bodyChunks = FakeHttpResponse::split(body, 7);
        return response;
    }

    Platform::FakeHttpTransport transport;
    TestSupport::RecordingLogger logger;
    AIClient client{transport, logger, steppingClock()};
};

TEST_F(AIClientPlainRequestTest, DecodesASuccessWithTimingAndSummary) {
    auto decoded = run(respond(200, R"({"text":"hi"})"));
    EXPECT_EQ(decoded.value.text, "hi");
    // Head minus start (1 − 0) and end minus head (2 − 1) each give exactly one second.
    EXPECT_EQ(decoded.timing.ttfbSeconds, 1.0);
    EXPECT_EQ(decoded.timing.transferSeconds, 1.0);
    EXPECT_EQ(decoded.responseSummary, R"({"text":"hi"})");
    EXPECT_TRUE(logger.lines().empty()) << "a plain request writes no log line";
    EXPECT_EQ(transport.requests().size(), 1u);
}

TEST_F(AIClientPlainRequestTest, ClassifiesStatusesAndBodies) {
    struct Case {
        int status;
        std::string body;
        std::optional<AIClientError::Kind> kind; // none: success
        std::optional<std::string> message;
        bool hasSummary;
    };
    const std::string openAI401 = TestSupport::providerFixture("openai-chat-error-401-invalid-key.txt");
    // 200 and 299 bound the success range, and 101, 300 and 302 fail with their status. A decoding
    // failure's message is the body's error message when it has one, otherwise the body itself,
    // and an empty body leaves neither a message nor a summary.
    const Case cases[] = {
        {200, R"({"text":"ok"})", std::nullopt, std::nullopt, true},
        {299, R"({"text":"ok"})", std::nullopt, std::nullopt, true},
        {200, R"({"other":1})", AIClientError::Kind::decodingFailed, R"({"other":1})", true},
        {200, R"({"error":{"message":"quota"}})", AIClientError::Kind::decodingFailed, "quota", true},
        {200, "", AIClientError::Kind::decodingFailed, std::nullopt, false},
        {401, openAI401, AIClientError::Kind::requestFailed, *AIClient::parseErrorMessage(openAI401), true},
        {500, "", AIClientError::Kind::requestFailed, std::nullopt, false},
        {300, R"({"text":"ok"})", AIClientError::Kind::requestFailed, R"({"text":"ok"})", true},
        {101, "", AIClientError::Kind::requestFailed, std::nullopt, false},
        {302, "<html>Moved</html>", AIClientError::Kind::requestFailed, "<html>Moved</html>", true},
        {0, "", AIClientError::Kind::invalidResponse, std::nullopt, false},
    };
    for (const auto& [status, body, kind, message, hasSummary] : cases) {
        SCOPED_TRACE(std::to_string(status) + " " + body);
        if (!kind) {
            EXPECT_EQ(run(respond(status, body)).value.text, "ok");
            continue;
        }
        try {
            run(respond(status, body));
            ADD_FAILURE() << "no error";
        } catch (const AIClientError& error) {
            EXPECT_EQ(error.kind(), *kind);
            EXPECT_EQ(error.message(), message);
            EXPECT_EQ(error.responseSummary().has_value(), hasSummary);
            // Only requestFailed carries the status; the other kinds are not checked for one.
            if (kind == AIClientError::Kind::requestFailed) {
                EXPECT_EQ(error.statusCode(), status);
            }
        }
    }
}

// description joins the status and the server's text, while the user sees the server's text alone.
TEST_F(AIClientPlainRequestTest, A401WithAMessageShowsTheServerText) {
    try {
        run(respond(401, R"({"error":{"message":"Invalid key"}})"));
        FAIL();
    } catch (const AIClientError& error) {
        EXPECT_EQ(error.description(), "Request failed (401): Invalid key");
        EXPECT_EQ(error.userFacingMessage(), "Invalid key");
    }
}

TEST_F(AIClientPlainRequestTest, TransportFailuresPassUpAndCancellationIsItsOwnError) {
    FakeHttpResponse lost = respond(200, R"({"text":)");
    // The failure comes after part of the body, and the client rethrows the transport's HttpError
    // as it is rather than as an AIClientError.
    lost.failure = HttpError(HttpError::Kind::connectionLost, 56, "Connection reset");
    try {
        run(std::move(lost));
        FAIL();
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpError::Kind::connectionLost);
    }

    std::stop_source stop;
    // Fires the stop just before the second chunk, in the middle of the body. The hook stays
    // installed, but the second run's token has already fired.
    transport.setBeforeChunk([&](std::size_t index) {
        if (index == 1) {
            stop.request_stop();
        }
    });
    EXPECT_THROW(run(respond(200, R"({"text":"a long answer"})"), stop.get_token()), CancellationError);
    EXPECT_THROW(run(respond(200, R"({"text":"x"})"), stop.get_token()), CancellationError)
        << "a request whose token already fired never starts";
}

TEST(AIClientPlainBodyLimitTest, ABodyBeyondTheLimitIsNotAnAnswer) {
    // A server that sends without end must not take all memory.
    struct EndlessTransport : Platform::HttpTransport {
        void perform(const Platform::HttpRequest&, Platform::HttpResponseHandler& handler,
                     std::stop_token) override {
            handler.onHead({200, {}});
            std::string chunk(1 << 20, 'x');
            // Sends 1 MiB chunks until more than maximumPlainBodySize bytes have gone. perform
            // ignores the stop token, so only an exception thrown from onBody keeps control from
            // reaching the failure line.
            for (std::size_t sent = 0; sent <= AIClient::maximumPlainBodySize; sent += chunk.size()) {
                handler.onBody(chunk);
            }
            ADD_FAILURE() << "the client kept reading";
        }
    } transport;
    AIClient client(transport, NoOpLogger::shared());
    try {
        client.performRequest(AIClient::makeRequest("https://example.com", "{}"), decodeAnswer, {});
        FAIL();
    } catch (const AIClientError& error) {
        EXPECT_EQ(error.kind(), AIClientError::Kind::invalidResponse);
    }
}

} // namespace
