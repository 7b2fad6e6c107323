// The Anthropic Messages adapter against the loopback server replaying recorded bodies.
#include "DezodiduvOdar/Adapters/AnthropicMessagesAdapter.h"

#include "Support/AdapterTestSupport.h"
#include "Support/LoopbackServer.h"
#include "Support/RecordingLogger.h"
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace DezodiduvOdar;
using TestSupport::LoopbackResponse;
using Json = nlohmann::json;

namespace {

using Kind = AIClient::StreamingEvent::Kind;

class AnthropicMessagesAdapterTest : public ::testing::Test {
protected:
    AIRequestResult send(const AIRequestContext& context, bool streaming) {
        return AnthropicMessagesAdapter("anthropic", *URL::parse(server.url("/v1/messages")))
            .send(client, context, streaming ? onPartial : PartialResponseHandler(), {});
    }

    AIClientError failure(const AIRequestContext& context, bool streaming) {
        return TestSupport::clientErrorOf([&] { send(context, streaming); });
    }

    TestSupport::LoopbackServer server;
    TestSupport::RecordingLogger logger;
    AIClient client{logger};
    AIRequestContext context = TestSupport::requestContext("claude-sonnet-4-5", "sk-ant-test", "Say hi");
    std::vector<std::string> partials;
    PartialResponseHandler onPartial = [this](std::string_view text) { partials.emplace_back(text); };
};

TEST_F(AnthropicMessagesAdapterTest, BuildsThePlainAndTheStreamedRequest) {
    for (bool streaming : {false, true}) {
        for (bool withImage : {false, true}) {
            SCOPED_TRACE(std::string(streaming ? "streamed" : "plain") + (withImage ? " with image" : ""));
            server.enqueue(streaming ? LoopbackResponse::eventStream(
                                           TestSupport::providerFixture("anthropic-messages-stream-text.txt"))
                                     : LoopbackResponse::json(200, TestSupport::providerFixture(
                                                                       "anthropic-messages-plain-200.txt")));
            context.imageData = withImage ? std::optional<Bytes>(Bytes{'P', 'N', 'G', 0}) : std::nullopt;
            send(context, streaming);

            auto received = server.requests().back();
            EXPECT_EQ(received.target, "/v1/messages");
            std::vector<std::string> expectedHeaders{"x-api-key", "Content-Type", "anthropic-version"};
            if (streaming) {
                expectedHeaders.push_back("Accept");
            }
            EXPECT_EQ(TestSupport::sentHeaderNames(received), expectedHeaders);
            EXPECT_EQ(received.header("x-api-key"), "sk-ant-test");
            EXPECT_EQ(received.header("anthropic-version"), "2023-06-01");
            EXPECT_EQ(received.header("Accept"), streaming ? "text/event-stream" : "*/*");
            EXPECT_EQ(received.header("Authorization"), std::nullopt);

            Json content = Json::array({{{"type", "text"}, {"text", "Say hi"}}});
            if (withImage) {
                content.push_back(
                    {{"type", "image"},
                     {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", "UE5HAA=="}}}});
            }
            Json expected = {
                {"model", "claude-sonnet-4-5"},
                {"max_tokens", 16384},
                {"system", AIClient::buildPrompts("Say hi", std::nullopt).systemPrompt},
                {"messages", Json::array({{{"role", "user"}, {"content", content}}})},
                {"stream", streaming},
            };
            EXPECT_EQ(TestSupport::jsonBody(received), expected);
        }
    }
}

TEST_F(AnthropicMessagesAdapterTest, ParametersWinOverTheBody) {
    context.requestParameters = {
        {"max_tokens", 32000}, {"thinking", JSONValue::Object{{"type", "enabled"}, {"budget_tokens", 2048}}}};
    server.enqueue(
        LoopbackResponse::json(200, TestSupport::providerFixture("anthropic-messages-plain-200.txt")));
    send(context, false);
    Json body = TestSupport::jsonBody(server.requests().back());
    EXPECT_EQ(body["max_tokens"], 32000);
    EXPECT_EQ(body["thinking"], Json({{"type", "enabled"}, {"budget_tokens", 2048}}));
    EXPECT_EQ(body["stream"], false);
}

TEST_F(AnthropicMessagesAdapterTest, DecodesTheRecordedAnswers) {
    server.enqueue(
        LoopbackResponse::json(200, TestSupport::providerFixture("anthropic-messages-plain-200.txt")));
    auto plain = send(context, false);
    EXPECT_EQ(plain.outputText, R"({"product_name": "Green Tea", "price": 5.50, "quantity": 2})");
    EXPECT_EQ(plain.usage, (AIUsage{249, 26, std::nullopt, false}));
    EXPECT_EQ(plain.stopReason, "end_turn");
    EXPECT_TRUE(plain.responseSummary);

    server.enqueue(LoopbackResponse::eventStream(
        TestSupport::providerFixture("anthropic-messages-stream-text.txt"), 33));
    auto streamed = send(context, true);
    EXPECT_EQ(streamed.outputText, "[12345,67890]");
    EXPECT_EQ(streamed.usage, (AIUsage{135, 10, std::nullopt, false}));
    EXPECT_EQ(streamed.stopReason, std::nullopt) << "the stream's stop reason sits inside \"delta\"";
    EXPECT_FALSE(streamed.interrupted);
    EXPECT_EQ(partials, (std::vector<std::string>{"[", "[12", "[12345,", "[12345,67890]"}));

    // Thinking deltas are not answer text; this server counts them as "thinking_tokens", which
    // is not a reasoning count the adapter reads.
    server.enqueue(LoopbackResponse::eventStream(
        TestSupport::providerFixture("anthropic-messages-stream-thinking.txt")));
    auto thinking = send(context, true);
    EXPECT_EQ(thinking.outputText, "Hi");
    EXPECT_EQ(thinking.usage, (AIUsage{28, 106, std::nullopt, false}));
    EXPECT_TRUE(thinking.interrupted) << "the recorded stream ends in a refusal";

    // An error event after some text: the text so far, interrupted.
    server.enqueue(LoopbackResponse::eventStream(
        TestSupport::providerFixture("anthropic-messages-stream-error-overloaded.txt")));
    auto overloaded = send(context, true);
    EXPECT_EQ(overloaded.outputText, "[12");
    EXPECT_TRUE(overloaded.interrupted);
}

TEST_F(AnthropicMessagesAdapterTest, AStreamedErrorEventReachesTheStatusLine) {
    server.enqueue(
        LoopbackResponse::eventStream("event: error\ndata: {\"type\": \"error\", \"error\": {\"type\": "
                                      "\"overloaded_error\", \"message\": \"Overloaded\"}}\n\n"));
    EXPECT_EQ(failure(context, true).userFacingMessage(), "Overloaded");
}

TEST_F(AnthropicMessagesAdapterTest, ReadsPlainAnswersBlockByBlock) {
    struct Case {
        const char* body;
        std::optional<std::string> text; // none: the error below
        AIUsage usage{};
        AIClientError::Kind error = AIClientError::Kind::emptyResponse;
    };
    const Case cases[] = {
        {R"({"content":[{"type":"text","text":"  one "},{"type":"text","text":" two  "}]})", "one  two"},
        {R"({"content":[{"type":"thinking","thinking":"hm"},{"type":"text","text":"answer"}]})", "answer",
         AIUsage{std::nullopt, std::nullopt, std::nullopt, true}},
        {R"({"content":[{"type":"text","text":"a"}],"usage":{"input_tokens":10,"output_tokens":5,
            "output_tokens_details":{"reasoning_tokens":3}}})",
         "a", AIUsage{10, 5, 3, true}},
        {R"({"content":[{"type":"text","text":"a"}],"usage":{"reasoning_tokens":0,
            "output_tokens_details":{"reasoning_tokens":4}}})",
         "a", AIUsage{std::nullopt, std::nullopt, 0, false}},
        {R"({"content":[{"type":"reasoning"},{"type":"text","text":"a"}],"usage":{"reasoning_tokens":0}})",
         "a", AIUsage{std::nullopt, std::nullopt, 0, true}},
        {R"({"content":[{"type":"text"},{"type":"Text","text":"shouted"}]})", std::nullopt},
        {R"({"content":[{"type":"text","text":" \n"}]})", std::nullopt},
        {R"({"content":[]})", std::nullopt},
        {R"({"type":"message"})", std::nullopt, {}, AIClientError::Kind::decodingFailed},
        {R"({"content":[{"text":"untyped"}]})", std::nullopt, {}, AIClientError::Kind::decodingFailed},
        {R"({"content":[{"type":"text","text":"a"}],"usage":{"input_tokens":1.5}})",
         std::nullopt,
         {},
         AIClientError::Kind::decodingFailed},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.body);
        server.enqueue(LoopbackResponse::json(200, row.body));
        if (row.text) {
            auto result = send(context, false);
            EXPECT_EQ(result.outputText, *row.text);
            EXPECT_EQ(result.usage, row.usage);
            EXPECT_EQ(result.stopReason, std::nullopt);
        } else {
            EXPECT_EQ(failure(context, false).kind(), row.error);
        }
    }
}

TEST_F(AnthropicMessagesAdapterTest, DecodesStreamEvents) {
    struct Case {
        const char* payload;
        Kind kind;
        std::string text; // the delta, the stop reason or the failure's message
        std::optional<AIUsage> usage;
        bool incomplete = false; // the answer was cut short
        bool ends = false;       // the end of a whole answer
    };
    const Case cases[] = {
        {R"({"type":"message_start","message":{"usage":{"input_tokens":9,"output_tokens":1}}})", Kind::update,
         "", AIUsage{9, 1, std::nullopt, false}},
        {R"({"type":"message_start","message":{}})", Kind::ignore, "", std::nullopt},
        {R"({"type":"message_start"})", Kind::ignore, "", std::nullopt},
        {R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":15}})",
         Kind::update, "", AIUsage{std::nullopt, 15, std::nullopt, false}, false, true},
        // The end counts even when the usage beside it does not decode.
        {R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":"15"}})",
         Kind::update, "", std::nullopt, false, true},
        {R"({"type":"message_delta","delta":{"stop_reason":"max_tokens"},"usage":[]})", Kind::update, "",
         std::nullopt, true},
        {R"({"type":"message_delta","delta":{"stop_reason":"max_tokens"},"usage":{"output_tokens":15}})",
         Kind::update, "", AIUsage{std::nullopt, 15, std::nullopt, false}, true},
        {R"({"type":"message_delta","delta":{"stop_reason":"max_tokens"}})", Kind::update, "", std::nullopt,
         true},
        {R"({"type":"message_delta","delta":{"stop_reason":"refusal"}})", Kind::update, "", std::nullopt,
         true},
        {R"({"type":"message_delta","delta":{"stop_reason":"model_context_window_exceeded"}})", Kind::update,
         "", std::nullopt, true},
        {R"({"type":"message_delta","delta":{"stop_reason":"stop_sequence"}})", Kind::update, "",
         std::nullopt, false, true},
        {R"({"type":"message_delta","delta":{"stop_reason":""}})", Kind::ignore, "", std::nullopt},
        {R"({"type":"message_delta","delta":{"stop_reason":7}})", Kind::ignore, "", std::nullopt},
        {R"({"type":"message_delta","stop_reason":"max_tokens","usage":{"output_tokens":15}})",
         Kind::completed, "max_tokens", AIUsage{std::nullopt, 15, std::nullopt, false}, true},
        {R"({"type":"message_delta","stop_reason":"refusal"})", Kind::completed, "refusal", std::nullopt,
         true},
        {R"({"type":"message_delta","stop_reason":"end_turn"})", Kind::completed, "end_turn", std::nullopt,
         false, true},
        {R"({"type":"message_delta","stop_reason":"stop_sequence","usage":7})", Kind::completed,
         "stop_sequence", std::nullopt, false, true},
        {R"({"type":"message_delta","stop_reason":""})", Kind::ignore, "", std::nullopt},
        {R"({"type":"message_delta","usage":{"output_tokens_details":{"reasoning_tokens":2}}})", Kind::update,
         "", AIUsage{std::nullopt, std::nullopt, 2, true}},
        // Closes the stream, but only a stop reason is the answer's end.
        {R"({"type":"message_stop"})", Kind::completed, "", std::nullopt},
        {R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"Hi"}})", Kind::update, "Hi",
         std::nullopt},
        {R"({"type":"content_block_delta","delta":{"type":"text_delta"}})", Kind::update, "", std::nullopt},
        {R"({"type":"content_block_delta","delta":{"type":"thinking_delta","thinking":"hm"}})", Kind::ignore,
         "", std::nullopt},
        {R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", Kind::failure,
         "Overloaded", std::nullopt},
        {R"({"type":"error","error":{"type":"api_error"}})", Kind::failure, "", std::nullopt},
        {R"({"type": "ping"})", Kind::ignore, "", std::nullopt},
        {R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
         Kind::ignore, "", std::nullopt},
        {R"(42)", Kind::ignore, "", std::nullopt},
        {R"([{"type":"message_stop"}])", Kind::ignore, "", std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.payload);
        auto event = AnthropicMessagesAdapter::decodeStreamingEvent(row.payload);
        EXPECT_EQ(event.kind, row.kind);
        std::string text = row.kind == Kind::failure     ? event.message
                           : row.kind == Kind::completed ? event.stopReason.value_or("")
                                                         : event.textDelta;
        EXPECT_EQ(text, row.text);
        EXPECT_EQ(event.usage, row.usage);
        EXPECT_EQ(event.incomplete, row.incomplete);
        EXPECT_EQ(event.endsAnswer && !event.incomplete, row.ends);
    }
    EXPECT_ANY_THROW(AnthropicMessagesAdapter::decodeStreamingEvent("{\"type\":"));
}

} // namespace
