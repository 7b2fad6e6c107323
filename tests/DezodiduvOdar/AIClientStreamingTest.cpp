/*
 * Tests AIClient::performStreamingRequest against a fake HTTP transport that replays one queued
 * response chunk by chunk, with a recording logger and a nanosecond clock the test controls. The
 * fixture sets up a decoder that records each payload before decoding it, and a partial-text
 * callback that records each text it is handed. Each test checks the returned text, usage, stop
 * reason and interrupted flag against the logged phase lines. A hook the transport runs before
 * each chunk lets tests move the clock or request a stop at a chosen point. Recorded provider
 * bodies are replayed at several chunk sizes to show that chunking never changes the result.
 */
#include "DezodiduvOdar/AIClient.h"
#include "DezodiduvOdar/TextUtilities.h"
#include "Platform/Http/FakeHttpTransport.h"
#include "Support/RecordingLogger.h"
#include "Support/StreamDecoders.h"
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <thread>

using namespace DezodiduvOdar;
using Platform::FakeHttpResponse;
using Platform::HttpError;
using Lines = std::vector<std::string>;

namespace {

// Diagnostics shared by every streamed request. The id is written here in upper case, but
// linePrefix expects it in lower case, so phase lines print it lowercased.
const AIClient::StreamingRequestDiagnostics diagnostics{"openai", "gpt-test",
                                                        *Uuid::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D")};
// Every logged phase line must start with this text, up to the elapsed milliseconds. phases()
// checks the prefix and cuts each line after "ms] ".
const std::string linePrefix = "INFO LLM stream [provider=openai model=gpt-test "
                               "requestID=0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d elapsed=";

// Builds one complete SSE event. The blank line after the data line is what ends the event.
std::string data(const std::string& payload) {
    return "data: " + payload + "\n\n";
}

class AIClientStreamingTest : public ::testing::Test {
protected:
    AIClientStreamingTest() {
        // Each payload is recorded before it is decoded, so tests can count how many payloads
        // reached the decoder and see which lines were skipped before that point.
        decoder = [this](std::string_view payload) {
            decodedPayloads.emplace_back(payload);
            return TestSupport::decodeScriptedEvent(payload);
        };
        onPartial = [this](std::string_view text) { partials.emplace_back(text); };
    }

    // Streams body byte by byte (or in the given chunks), ending with failure when one is given.
    AIClient::StreamingTextResult stream(const std::string& body,
                                         std::optional<HttpError> failure = std::nullopt, int status = 200) {
        // One-byte chunks force every line and event to be put back together across chunk
        // boundaries.
        return streamChunks(FakeHttpResponse::split(body, 1), std::move(failure), status);
    }

    AIClient::StreamingTextResult streamChunks(std::vector<std::string> chunks,
                                               std::optional<HttpError> failure = std::nullopt,
                                               int status = 200) {
        // Each call queues exactly one response, for the single request it then makes.
        FakeHttpResponse response;
        response.statusCode = status;
        response.bodyChunks = std::move(chunks);
        response.failure = std::move(failure);
        transport.enqueue(std::move(response));
        // When withDiagnostics is false, no diagnostics are passed and nothing is logged. The done
        // marker and stop token come from fixture fields, so a test can change them between calls.
        return client.performStreamingRequest(AIClient::makeRequest("https://example.com/v1", "{}"),
                                              withDiagnostics ? std::optional(diagnostics) : std::nullopt,
                                              decoder, onPartial, stopSource.get_token(), done);
    }

    // The phase lines without their common prefix and elapsed time.
    Lines phases() const {
        Lines result;
        for (const auto& line : logger.lines()) {
            EXPECT_TRUE(line.starts_with(linePrefix)) << line;
            // Adding 4 skips past "ms] ". For example, "...elapsed=2ms] Request completed."
            // becomes "Request completed.".
            result.push_back(line.substr(line.find("ms] ") + 4));
        }
        return result;
    }

    std::string lastPhase() const {
        Lines all = phases();
        // Returns an empty string when nothing was logged, so a comparison fails with a readable
        // message instead of calling back() on an empty vector.
        return all.empty() ? "" : all.back();
    }

    Platform::FakeHttpTransport transport;
    TestSupport::RecordingLogger logger;
    // Nanoseconds, read through the lambda passed to the client. Tests change the value from the
    // transport's before-chunk hook.
    std::uint64_t now = 0;
    AIClient client{transport, logger, [this] { return now; }};
    std::stop_source stopSource;
    bool withDiagnostics = true;
    // With endsAnswer, a [DONE] line by itself marks the answer whole. With endsReadingOnly, the
    // answer also needs an end event.
    AIClient::DoneMarker done = AIClient::DoneMarker::endsAnswer;
    AIClient::StreamingEventDecoder decoder;
    PartialResponseHandler onPartial;
    Lines decodedPayloads;
    Lines partials;
};

// The callback receives the whole text so far rather than each delta, and it is untrimmed. The
// returned outputText is trimmed, so " AB\n" becomes "AB".
TEST_F(AIClientStreamingTest, HandsTheGrowingTextToTheCallbackInOrderOnTheCallingThread) {
    auto caller = std::this_thread::get_id();
    onPartial = [&](std::string_view text) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        partials.emplace_back(text);
    };
    auto result =
        stream(data(R"({"text":" A"})") + data(R"({"text":"B"})") + data(R"({"text":"\n","end":true})"));
    EXPECT_EQ(partials, (Lines{" A", " AB", " AB\n"})) << "the whole text so far, untrimmed";
    EXPECT_EQ(result.outputText, "AB");
    EXPECT_EQ(result.stopReason, std::nullopt);
    EXPECT_FALSE(result.interrupted);
    EXPECT_EQ(phases(), (Lines{"Request started.", "HTTP response received status=200.",
                               "First response byte observed.", "First SSE payload observed.",
                               "First text delta observed.", "Request completed."}));
}

TEST_F(AIClientStreamingTest, MergesUsageAndTimesTheFirstNonEmptyDelta) {
    // Before chunk i the clock reads (i+1) seconds. The first non-empty text (chunk 2) arrives at
    // 3 s and the done event (chunk 3) at 4 s, giving ttfb 3.0 and transfer 4 − 3 = 1.0.
    transport.setBeforeChunk([&](std::size_t index) { now = (index + 1) * 1'000'000'000ull; });
    auto result = streamChunks({data(R"({"usage":{"in":10}})"),           // at 1 s
                                data(R"({"text":"","usage":{"out":5}})"), // at 2 s: no callback
                                data(R"({"text":"Hi"})"),                 // at 3 s: first delta
                                data(R"({"done":"stop","usage":{"out":7,"reasoning":3,"used":true}})"),
                                data(R"({"text":"never read"})")});
    EXPECT_EQ(partials, (Lines{"Hi"}));
    EXPECT_EQ(result.outputText, "Hi");
    EXPECT_EQ(result.stopReason, "stop");
    // Usage fields merge across events: in=10 comes from the first event, out=5 is later replaced
    // by 7, and reasoning and used come from the done event.
    EXPECT_EQ(result.usage, (AIUsage{10, 7, 3, true}));
    EXPECT_EQ(result.timing.ttfbSeconds, 3.0) << "the time to the first non-empty delta";
    EXPECT_EQ(result.timing.transferSeconds, 1.0);
    // The fifth payload is never decoded.
    EXPECT_EQ(decodedPayloads.size(), 4u) << "a completed event ends reading";
}

TEST_F(AIClientStreamingTest, LogsPhaseLinesWithRoundedMilliseconds) {
    // The keep-alive comment arrives at 1,499,999 ns, which logs as 1 ms. The payload arrives at
    // 1,500,000 ns, which rounds up to 2 ms. So ttfb is 0.0015 s, and no time passes between the
    // first delta and the end.
    transport.setBeforeChunk([&](std::size_t index) { now = index == 0 ? 1'499'999 : 1'500'000; });
    // A comment line counts as the first response byte but not as an SSE payload.
    auto result = streamChunks({": keep-alive\n", data(R"({"text":"Hi","end":true})")});
    Lines expected;
    for (const char* line : {"0ms] Request started.", "0ms] HTTP response received status=200.",
                             "1ms] First response byte observed.", "2ms] First SSE payload observed.",
                             "2ms] First text delta observed.", "2ms] Request completed."}) {
        expected.push_back(linePrefix + line);
    }
    EXPECT_EQ(logger.lines(), expected);
    EXPECT_EQ(result.timing.ttfbSeconds, 0.0015);
    EXPECT_EQ(result.timing.transferSeconds, 0.0);

    logger.clear();
    withDiagnostics = false;
    stream(data(R"({"text":"Hi"})"));
    EXPECT_TRUE(logger.lines().empty()) << "no diagnostics, no lines";
}

TEST_F(AIClientStreamingTest, EndsAtEveryFormOfDone) {
    // [DONE] is recognized with or without the space after "data:", with spaces or tabs around it,
    // and with a CRLF ending. Nothing after it is read.
    for (std::string done : {"data: [DONE]\n", "data:[DONE]\n", "data:  [DONE] \t\n", "data: [DONE]\r\n"}) {
        SCOPED_TRACE(done);
        decodedPayloads.clear();
        auto result = stream(data(R"({"text":"A"})") + done + data(R"({"text":"B"})"));
        EXPECT_EQ(result.outputText, "A");
        EXPECT_EQ(decodedPayloads.size(), 1u) << "the decoder never sees [DONE]";
        EXPECT_EQ(lastPhase(), "Request completed.");
    }
    decodedPayloads.clear();
    EXPECT_EQ(stream(data(R"({"text":"A"})") + "data: [DONE]").outputText, "A")
        << "also as an unterminated last line";
    EXPECT_EQ(decodedPayloads.size(), 1u);

    decodedPayloads.clear();
    // The [DONE] match is case sensitive, so "[done]" goes to the decoder and reading continues.
    auto result = stream(data(R"({"text":"A"})") + "data: [done]\n" + data(R"({"text":"B"})"));
    EXPECT_EQ(result.outputText, "AB") << "another letter case is an ordinary payload";
    EXPECT_EQ(decodedPayloads[1], "[done]");

    // Where the format marks its end in an event of its own, "[DONE]" only ends reading.
    done = AIClient::DoneMarker::endsReadingOnly;
    // In endsReadingOnly mode, [DONE] arriving before any end event stops reading with the answer
    // marked interrupted.
    auto cut = stream(data(R"({"text":"A"})") + "data: [DONE]\n" + data(R"({"text":"B","end":true})"));
    EXPECT_EQ(cut.outputText, "A");
    EXPECT_TRUE(cut.interrupted);
    EXPECT_EQ(lastPhase(), "Request ended before the answer's end mark; returning partial output.");
    auto whole = stream(data(R"({"text":"A","end":true})") + "data: [DONE]\n");
    EXPECT_FALSE(whole.interrupted);
    EXPECT_EQ(lastPhase(), "Request completed.");
}

TEST_F(AIClientStreamingTest, ReadsOnlyDataLinesAndSkipsPayloadsTheDecoderRejects) {
    // Only lines that begin exactly with lowercase "data:" carry payloads. Other field names,
    // comments, upper case and indented lines are ignored. Empty or whitespace-only data lines
    // never reach the decoder, and trailing spaces are trimmed from payloads. "not json" reaches
    // the decoder, which rejects it, and reading goes on.
    auto result = stream("event: message\n"
                         ": a comment\n"
                         "id: 7\n"
                         "retry: 100\n"
                         "\n"
                         "data:\n"
                         "data: \t \n"
                         "DATA: {\"text\":\"upper\"}\n"
                         " data: {\"text\":\"indented\"}\n"
                         "data: not json\n"
                         "data:{\"text\":\"A\"}   \n"
                         "data: {\"text\":\"B\",\"end\":true}");
    EXPECT_EQ(decodedPayloads, (Lines{"not json", "{\"text\":\"A\"}", "{\"text\":\"B\",\"end\":true}"}));
    EXPECT_EQ(result.outputText, "AB") << "the last line counts without a final line feed";
    EXPECT_FALSE(result.interrupted) << "the answer's end is in the last line";
    EXPECT_EQ(lastPhase(), "Request completed.");
}

TEST_F(AIClientStreamingTest, AStreamWithoutTextIsAnEmptyResponse) {
    // Text made only of whitespace counts as an empty answer, even though the callback already saw
    // it. The error is thrown after the "with empty response" phase is logged.
    EXPECT_THROW(stream(data(R"({"text":" \n "})") + data(R"({"usage":{"in":1}})")), AIClientError);
    EXPECT_EQ(lastPhase(), "Request completed with empty response.");
    EXPECT_EQ(partials, (Lines{" \n "}));

    try {
        // When the stream ends with [DONE], the log reports plain completion, but whitespace-only
        // text still throws emptyResponse.
        stream(data(R"({"text":"  "})") + "data: [DONE]\n");
        FAIL();
    } catch (const AIClientError& error) {
        EXPECT_EQ(error.kind(), AIClientError::Kind::emptyResponse);
    }
    EXPECT_EQ(lastPhase(), "Request completed.");
}

TEST_F(AIClientStreamingTest, ANonSuccessStatusFailsWithoutReadingTheBody) {
    try {
        // A 429 status fails before any body is read. Only two phase lines are logged, and the
        // error carries no server message.
        stream(TestSupport::providerFixture("anthropic-error-429-rate-limit.txt"), std::nullopt, 429);
        FAIL();
    } catch (const AIClientError& error) {
        EXPECT_EQ(error.kind(), AIClientError::Kind::requestFailed);
        EXPECT_EQ(error.statusCode(), 429);
        EXPECT_EQ(error.message(), std::nullopt);
        EXPECT_EQ(error.userFacingMessage(), "Request failed. Please try again.");
    }
    EXPECT_EQ(phases(), (Lines{"Request started.", "HTTP response received status=429."}));
}

TEST_F(AIClientStreamingTest, AServerFailureBeforeTextIsTheServersError) {
    try {
        // Whitespace-only text does not count as usable output. The server's error event therefore
        // becomes a thrown error with the 200 status, and the later "late" text is never used.
        stream(data(R"({"text":" "})") + data(R"({"error":"Overloaded"})") + data(R"({"text":"late"})"));
        FAIL();
    } catch (const AIClientError& error) {
        EXPECT_EQ(error.statusCode(), 200);
        EXPECT_EQ(error.userFacingMessage(), "Overloaded");
    }
    EXPECT_EQ(lastPhase(), "Request failed before usable output: Request failed (200): Overloaded");
}

TEST_F(AIClientStreamingTest, ABreakAfterTextReturnsThePartialTextMarkedInterrupted) {
    // An error event after real text does not throw. The text so far is returned, marked
    // interrupted, with no stop reason.
    auto failed = stream(data(R"({"text":"Hello"})") + data(R"({"error":"Something went wrong"})"));
    EXPECT_EQ(failed.outputText, "Hello");
    EXPECT_TRUE(failed.interrupted);
    EXPECT_EQ(failed.stopReason, std::nullopt);
    EXPECT_EQ(lastPhase(), "Request failed after partial response; returning partial output.");

    // The connection drops in the middle of a payload. The half-received line is discarded, and
    // only "Hel" is kept.
    auto lost = stream(data(R"({"text":"Hel"})") + "data: {\"te",
                       HttpError(HttpError::Kind::connectionLost, 56, "Connection reset by peer"));
    EXPECT_EQ(lost.outputText, "Hel");
    EXPECT_TRUE(lost.interrupted);
    EXPECT_EQ(lastPhase(), "Request failed after partial response; returning partial output.");

    // An incomplete event sets the stop reason and always marks the answer interrupted.
    auto incomplete = stream(data(R"({"text":"Hel"})") + data(R"({"incomplete":"max_output_tokens"})"));
    EXPECT_EQ(incomplete.outputText, "Hel");
    EXPECT_TRUE(incomplete.interrupted) << "an incomplete end is never a whole answer";
    EXPECT_EQ(incomplete.stopReason, "max_output_tokens");
    EXPECT_EQ(lastPhase(), "Request ended incomplete.");

    // A body that closes cleanly, or a closing event, before the format's end of the answer.
    for (const std::string& end : {std::string(), data(R"({"close":true})")}) {
        SCOPED_TRACE(end);
        auto closed = stream(data(R"({"text":"Hel"})") + end);
        EXPECT_EQ(closed.outputText, "Hel");
        EXPECT_TRUE(closed.interrupted);
        EXPECT_EQ(closed.stopReason, std::nullopt);
        EXPECT_EQ(lastPhase(), "Request ended before the answer's end mark; returning partial output.");
    }
    // The end came before: a closing event, or none, still leaves the answer whole.
    for (const std::string& end : {std::string(), data(R"({"close":true})") + data(R"({"text":"late"})")}) {
        SCOPED_TRACE(end);
        auto whole = stream(data(R"({"text":"Hello","end":true})") + data(R"({"usage":{"out":2}})") + end);
        EXPECT_EQ(whole.outputText, "Hello");
        EXPECT_FALSE(whole.interrupted);
        EXPECT_EQ(whole.usage.outputTokens, 2);
        EXPECT_EQ(lastPhase(), "Request completed.");
    }
    // So does a connection that breaks after it; an error the server sends after it does not.
    auto broken = stream(data(R"({"text":"Hello","end":true})") + "data: {\"us",
                         HttpError(HttpError::Kind::connectionLost, 56, "Connection reset by peer"));
    EXPECT_EQ(broken.outputText, "Hello");
    EXPECT_FALSE(broken.interrupted);
    EXPECT_EQ(lastPhase(), "Request completed; the connection broke after the answer's end: Connection "
                           "reset by peer");
    // A server error event after the end still marks the answer interrupted.
    auto failedAfter = stream(data(R"({"text":"Hello","end":true})") + data(R"({"error":"Overloaded"})"));
    EXPECT_TRUE(failedAfter.interrupted);
    EXPECT_EQ(lastPhase(), "Request failed after partial response; returning partial output.");

    // Words after the end: the server was still sending, so a break may have lost more of them. A
    // clean close, or a later end, still finishes the answer.
    struct AfterTheEnd {
        std::string body;
        std::optional<HttpError> failure;
        bool interrupted;
        std::string phase;
    };
    // Text arriving after an end event reopens the answer. Only a clean close or a later end makes
    // it whole again, and a reset before either leaves it interrupted.
    const std::string wordsAfterEnd = data(R"({"text":"The first half","end":true})") +
                                      data(R"({"text":" of a long"})") + data(R"({"usage":{"out":7}})");
    const HttpError reset(HttpError::Kind::connectionLost, 56, "Connection reset by peer");
    const AfterTheEnd afterTheEnd[] = {
        {wordsAfterEnd + data(R"({"text":" rewrite"})") + "data: {\"us", reset, true,
         "Request failed after partial response; returning partial output."},
        {wordsAfterEnd + data(R"({"text":" rewrite"})"), std::nullopt, false, "Request completed."},
        {wordsAfterEnd + data(R"({"text":" rewrite","end":true})") + "data: {\"us", reset, false,
         "Request completed; the connection broke after the answer's end: Connection reset by peer"},
    };
    for (const auto& row : afterTheEnd) {
        SCOPED_TRACE(row.body);
        auto result = stream(row.body, row.failure);
        EXPECT_EQ(result.outputText, "The first half of a long rewrite");
        EXPECT_EQ(result.interrupted, row.interrupted);
        EXPECT_EQ(result.usage.outputTokens, 7);
        EXPECT_EQ(lastPhase(), row.phase);
    }
}

TEST_F(AIClientStreamingTest, ATransportFailureBeforeTextPassesUpUnchanged) {
    try {
        // A transport failure before any text is rethrown as the same HttpError, not wrapped in
        // AIClientError.
        stream(": ping\n", HttpError(HttpError::Kind::timedOut, 28, "The request timed out."));
        FAIL();
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpError::Kind::timedOut);
    }
    EXPECT_EQ(lastPhase(), "Request failed before usable output: The request timed out.");

    FakeHttpResponse refused;
    refused.failure = HttpError(HttpError::Kind::cannotConnect, 7, "Connection refused");
    // The failure happens before any response head, so only the start phase is logged.
    refused.failBeforeHead = true;
    transport.enqueue(std::move(refused));
    logger.clear();
    // This call uses the default done marker and an empty stop token.
    EXPECT_THROW(client.performStreamingRequest(AIClient::makeRequest("https://example.com", "{}"),
                                                diagnostics, decoder, onPartial, {}),
                 HttpError);
    EXPECT_EQ(phases(), (Lines{"Request started."})) << "a failure before the head is not logged";
}

TEST_F(AIClientStreamingTest, CancellingMidStreamEndsWithTheCancellationErrorNotThePartialText) {
    onPartial = [&](std::string_view text) {
        partials.emplace_back(text);
        // A stop is requested inside the callback after the first partial. The client then throws
        // CancellationError instead of returning "A".
        stopSource.request_stop();
    };
    EXPECT_THROW(stream(data(R"({"text":"A"})") + data(R"({"text":"B"})")), CancellationError);
    EXPECT_EQ(partials, (Lines{"A"}));
    EXPECT_EQ(lastPhase(), "Request canceled.");

    // The transport noticing first gives the same error.
    std::stop_source other;
    // The 20-byte event arrives as five 4-byte chunks. The stop comes before the fourth chunk,
    // while the event line is still incomplete.
    transport.setBeforeChunk([&](std::size_t index) {
        if (index == 3) {
            other.request_stop();
        }
    });
    FakeHttpResponse response;
    response.bodyChunks = FakeHttpResponse::split(data(R"({"text":"A"})"), 4);
    transport.enqueue(std::move(response));
    EXPECT_THROW(client.performStreamingRequest(AIClient::makeRequest("https://example.com", "{}"),
                                                diagnostics, decoder, {}, other.get_token()),
                 CancellationError);
    EXPECT_EQ(lastPhase(), "Request canceled.");
}

TEST_F(AIClientStreamingTest, AnOverlongLineEndsTheStream) {
    // A line of 9 MiB with no line feed, longer than the client accepts for one line. With no text
    // before it, the stream throws invalidResponse.
    std::string huge = "data: {\"text\":\"" + std::string(9 * 1024 * 1024, 'x');
    try {
        streamChunks(FakeHttpResponse::split(huge, 64 * 1024));
        FAIL();
    } catch (const AIClientError& error) {
        EXPECT_EQ(error.kind(), AIClientError::Kind::invalidResponse);
    }
    // When text came before the overlong line, that text is returned and marked interrupted.
    auto partial = streamChunks({data(R"({"text":"A"})"), huge});
    EXPECT_TRUE(partial.interrupted);
    EXPECT_EQ(partial.outputText, "A");
}

// One recorded provider body, with the decoder for its format, the expected start and end of the
// output, the exact usage, and whether the answer is interrupted.
struct RecordedStream {
    const char* fixture;
    AIClient::StreamingEvent (*decode)(std::string_view);
    std::string_view expectedStart;
    std::string_view expectedEnd;
    AIUsage usage;
    bool interrupted;
};

TEST_F(AIClientStreamingTest, ReplaysRecordedProviderStreamsAtAnyChunking) {
    const RecordedStream streams[] = {
        {"openai-chat-stream-include-usage.txt", TestSupport::decodeChatCompletionsChunk, "The best pizza",
         "", AIUsage{22, 712, 0, false}, false},
        {"anthropic-messages-stream-text.txt", TestSupport::decodeAnthropicEvent, "[12345,67890]",
         "[12345,67890]", AIUsage{135, 10, std::nullopt, false}, false},
        {"anthropic-messages-stream-error-overloaded.txt", TestSupport::decodeAnthropicEvent, "[12", "[12",
         AIUsage{135, 1, std::nullopt, false}, true},
        {"openai-responses-stream-text.txt", TestSupport::decodeResponsesEvent,
         "Hello! How can I assist you today?", "Hello! How can I assist you today?",
         AIUsage{11, 10, 0, false}, false},
        {"openai-responses-stream-error-documented.txt", TestSupport::decodeResponsesEvent, "Hello!",
         "Hello!", AIUsage{}, true},
    };
    for (const auto& recorded : streams) {
        std::string body = TestSupport::providerFixture(recorded.fixture);
        decoder = recorded.decode;
        std::optional<std::string> whole;
        // Chunk sizes run from single bytes to the whole body in one chunk. Each result must equal
        // the one from the chunk size before it.
        for (std::size_t chunkSize : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, body.size()}) {
            SCOPED_TRACE(std::string(recorded.fixture) + ", chunks of " + std::to_string(chunkSize));
            partials.clear();
            auto result = streamChunks(FakeHttpResponse::split(body, chunkSize));
            EXPECT_TRUE(result.outputText.starts_with(recorded.expectedStart));
            EXPECT_TRUE(result.outputText.ends_with(recorded.expectedEnd));
            EXPECT_EQ(result.usage, recorded.usage);
            EXPECT_EQ(result.interrupted, recorded.interrupted);
            ASSERT_FALSE(partials.empty());
            // The last partial text, once trimmed, equals the returned text.
            EXPECT_EQ(trimmedWhitespace(partials.back()), result.outputText);
            if (whole) {
                EXPECT_EQ(result.outputText, *whole) << "chunking changes nothing";
            }
            whole = result.outputText;
        }
    }
}

} // namespace
