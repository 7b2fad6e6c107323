// The Chat Completions adapter over libcurl against the loopback server replaying recorded bodies.
#include "DezodiduvOdar/Adapters/OpenAIChatAdapter.h"

#include "DezodiduvOdar/Adapters/OpenAIChatResponseBody.h"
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

// Each test gets its own loopback server and a logger that records lines. The client writes to
// that logger, and the tests change the shared context in place. partials collects every text
// piece handed to onPartial.
class OpenAIChatAdapterTest : public ::testing::Test {
protected:
    // Builds a fresh adapter named "openai" aimed at the loopback server's chat completions path.
    // Extra headers are passed through, so each test can add or override headers on its request.
    OpenAIChatAdapter adapter(Platform::HttpHeaders extraHeaders = {}) {
        return OpenAIChatAdapter("openai", *URL::parse(server.url("/v1/chat/completions")),
                                 std::move(extraHeaders));
    }

    // Passing an empty PartialResponseHandler is how the tests ask for a plain request. Passing
    // onPartial asks for a streamed one whose deltas are recorded in partials.
    AIRequestResult send(const AIRequestContext& context, bool streaming,
                         Platform::HttpHeaders extraHeaders = {}) {
        return adapter(std::move(extraHeaders))
            .send(client, context, streaming ? onPartial : PartialResponseHandler(), {});
    }

    // Runs a send that is expected to throw, and hands back the AIClientError it threw through
    // clientErrorOf; the send's own result is dropped.
    AIClientError failure(const AIRequestContext& context, bool streaming) {
        return TestSupport::clientErrorOf([&] { send(context, streaming); });
    }

    TestSupport::LoopbackServer server;
    TestSupport::RecordingLogger logger;
    AIClient client{logger};
    // The key "sk-test" is used so the streaming test can check it reaches the Authorization
    // header but never any log line.
    AIRequestContext context = TestSupport::requestContext("gpt-4o-mini", "sk-test", "Say hi");
    std::vector<std::string> partials;
    // Each string_view is copied into a std::string, so the recorded text owns its bytes rather
    // than pointing into the caller's buffer.
    PartialResponseHandler onPartial = [this](std::string_view text) { partials.emplace_back(text); };
};

// Four passes cover plain and streamed requests, each with and without an image. Each pass queues
// exactly one reply in the matching format, so the send returns "ok".
TEST_F(OpenAIChatAdapterTest, BuildsThePlainAndTheStreamedRequest) {
    for (bool streaming : {false, true}) {
        for (bool withImage : {false, true}) {
            SCOPED_TRACE(std::string(streaming ? "streamed" : "plain") + (withImage ? " with image" : ""));
            server.enqueue(
                streaming ? LoopbackResponse::eventStream(
                                "data: {\"choices\":[{\"delta\":{\"content\":\"ok\"}}]}\n\n")
                          : LoopbackResponse::json(200, R"({"choices":[{"message":{"content":"ok"}}]})"));
            // context is a fixture member reused across passes, so imageData is reset to nullopt
            // when withImage is false; otherwise the previous pass's image would carry over.
            context.selectedText = "Bonjour";
            context.imageData = withImage ? std::optional<Bytes>(Bytes{0x89, 'P', 'N', 'G'}) : std::nullopt;
            EXPECT_EQ(send(context, streaming).outputText, "ok");

            // back() is the request of this pass, since each pass sends exactly one.
            auto received = server.requests().back();
            EXPECT_EQ(received.method, "POST");
            EXPECT_EQ(received.target, "/v1/chat/completions");
            std::vector<std::string> expectedHeaders{"Authorization", "Content-Type"};
            if (streaming) {
                expectedHeaders.push_back("Accept");
            }
            EXPECT_EQ(TestSupport::sentHeaderNames(received), expectedHeaders);
            EXPECT_EQ(received.header("Authorization"), "Bearer sk-test");
            EXPECT_EQ(received.header("Content-Type"), "application/json");
            EXPECT_EQ(received.header("Accept"), streaming ? "text/event-stream" : "*/*");

            Json body = TestSupport::jsonBody(received);
            EXPECT_EQ(body["model"], "gpt-4o-mini");
            // The stream flag follows the mode. Only a streamed body carries stream_options, and
            // it asks for usage through include_usage.
            EXPECT_EQ(body["stream"], streaming);
            EXPECT_EQ(body.contains("stream_options"), streaming);
            if (streaming) {
                EXPECT_EQ(body["stream_options"], Json({{"include_usage", true}}));
            }
            // The expected messages are rebuilt with the same buildPrompts call, so the test
            // checks where each prompt is placed, not its wording.
            auto prompts = AIClient::buildPrompts("Say hi", std::string("Bonjour"));
            ASSERT_EQ(body["messages"].size(), 2u);
            EXPECT_EQ(body["messages"][0], Json({{"role", "system"}, {"content", prompts.systemPrompt}}));
            EXPECT_EQ(body["messages"][1]["role"], "user");
            // With an image, the user content becomes a two-part array: the prompt text, then a
            // PNG data URL carrying the base64 form of the four bytes set above. Without an image
            // the content stays a plain string.
            if (withImage) {
                EXPECT_EQ(
                    body["messages"][1]["content"],
                    Json::parse(
                        R"([{"type":"text","text":)" + Json(prompts.userPrompt).dump() +
                        R"(},{"type":"image_url","image_url":{"url":"data:image/png;base64,iVBORw=="}}])"));
            } else {
                EXPECT_EQ(body["messages"][1]["content"], prompts.userPrompt);
            }
        }
    }
}

// Extra headers match existing names regardless of case and replace them in place; names not
// already present are appended. Request parameters override or add top-level body fields.
TEST_F(OpenAIChatAdapterTest, ExtraHeadersAndParametersTakeTheirPlaces) {
    Platform::HttpHeaders extra{
        {"authorization", "Bearer other"}, {"Accept", "application/json"}, {"X-Title", "Vellicor"}};
    // "model" overrides the context's model. stream_options is an object, so on a stream it merges
    // with the adapter's own stream_options rather than replacing it.
    context.requestParameters = {{"stream_options", JSONValue::Object{{"chunk", true}}},
                                 {"model", "gpt-5"},
                                 {"reasoning_effort", "low"}};

    server.enqueue(LoopbackResponse::json(200, R"({"choices":[{"message":{"content":"ok"}}]})"));
    send(context, false, extra);
    auto plain = server.requests().back();
    // Authorization stays in first place though the extra header spelled it in lowercase. Accept,
    // not among a plain request's own headers, joins in the extra list's order ahead of X-Title.
    EXPECT_EQ(TestSupport::sentHeaderNames(plain),
              (std::vector<std::string>{"Authorization", "Content-Type", "Accept", "X-Title"}));
    EXPECT_EQ(plain.header("Authorization"), "Bearer other") << "replaced in its place";
    EXPECT_EQ(plain.header("Accept"), "application/json");
    Json plainBody = TestSupport::jsonBody(plain);
    EXPECT_EQ(plainBody["model"], "gpt-5");
    EXPECT_EQ(plainBody["reasoning_effort"], "low");
    EXPECT_EQ(plainBody["stream_options"], Json({{"chunk", true}})) << "added even to a plain body";

    // On a stream the adapter's own Accept wins over the extra one. stream_options becomes
    // include_usage merged with the caller's "chunk" key.
    server.enqueue(
        LoopbackResponse::eventStream("data: {\"choices\":[{\"delta\":{\"content\":\"ok\"}}]}\n\n"));
    send(context, true, extra);
    auto streamed = server.requests().back();
    EXPECT_EQ(streamed.header("Accept"), "text/event-stream") << "the stream's own field wins";
    EXPECT_EQ(TestSupport::jsonBody(streamed)["stream_options"],
              Json({{"include_usage", true}, {"chunk", true}}));
}

// Replays a recorded plain 200 body. The non-breaking hyphen check shows multibyte UTF-8 passes
// through decoding unchanged.
TEST_F(OpenAIChatAdapterTest, DecodesTheRecordedPlainAnswer) {
    server.enqueue(LoopbackResponse::json(200, TestSupport::providerFixture("openai-chat-plain-200.txt")));
    auto result = send(context, false);
    EXPECT_TRUE(result.outputText.starts_with("A review of popular media"));
    EXPECT_TRUE(result.outputText.ends_with("of the 1970s and 1980s."));
    EXPECT_NE(result.outputText.find("sci\u2011fi"), std::string::npos) << "non-ASCII text intact";
    // The fourth usage field is a flag, which the usage table below shows is set by a nonzero
    // reasoning count or a non-blank reasoning hint; here 128 reasoning tokens set it.
    EXPECT_EQ(result.usage, (AIUsage{34, 863, 128, true}));
    EXPECT_EQ(result.stopReason, std::nullopt);
    EXPECT_TRUE(result.responseSummary);
    EXPECT_FALSE(result.interrupted);
    // A plain request fills both the time to first byte and the transfer time.
    EXPECT_TRUE(result.timing.ttfbSeconds && result.timing.transferSeconds);
    EXPECT_TRUE(logger.lines().empty()) << "a plain request writes no log line";
}

// Replays a recorded stream whose usage arrives only in a final chunk, because the request asked
// for include_usage.
TEST_F(OpenAIChatAdapterTest, StreamsTheRecordedAnswer) {
    server.enqueue(LoopbackResponse::eventStream(
        TestSupport::providerFixture("openai-chat-stream-include-usage.txt"), 512));
    auto result = send(context, true);
    EXPECT_EQ(result.outputText.size(), 3300u);
    EXPECT_TRUE(result.outputText.starts_with("The best pizza toppings"));
    EXPECT_TRUE(result.outputText.ends_with("enhance the pizza experience."));
    // The other chunks carry "usage":null, which is treated as absent, so the last chunk's counts
    // are not overwritten.
    EXPECT_EQ(result.usage, (AIUsage{22, 712, 0, false})) << "\"usage\":null on the other chunks is absent";
    EXPECT_EQ(result.stopReason, std::nullopt);
    EXPECT_EQ(result.responseSummary, std::nullopt);
    EXPECT_FALSE(result.interrupted);
    // One partial per text delta: the opening chunk, which holds only the role, triggers no
    // callback.
    ASSERT_EQ(partials.size(), 712u) << "the empty role chunk shows nothing";
    EXPECT_EQ(partials.front(), "The");
    // A streamed request logs a line with provider, model and lowercase request ID. The loop then
    // checks that no line carries answer text or the API key.
    EXPECT_TRUE(logger.contains("LLM stream [provider=openai model=gpt-4o-mini requestID=" +
                                context.requestID.lowercaseString()));
    for (const auto& line : logger.lines()) {
        EXPECT_EQ(line.find("pizza"), std::string::npos) << "no answer text in the log: " << line;
        EXPECT_EQ(line.find("sk-test"), std::string::npos) << line;
    }
}

// An error chunk after text keeps the text so far and marks the result interrupted; the [DONE]
// that follows does not make the answer whole again.
TEST_F(OpenAIChatAdapterTest, AnErrorInsideTheStreamInterruptsTheAnswer) {
    server.enqueue(
        LoopbackResponse::eventStream("data: {\"choices\":[{\"delta\":{\"content\":\"Half an\"}}]}\n\n"
                                      "data: {\"error\":{\"message\":\"The server had an error while "
                                      "processing your request.\",\"type\":\"server_error\"}}\n\n"
                                      "data: [DONE]\n\n"));
    auto result = send(context, true);
    EXPECT_EQ(result.outputText, "Half an");
    EXPECT_TRUE(result.interrupted);

    // The same error with no text before it becomes a thrown failure whose user-facing message is
    // the server's message.
    server.enqueue(LoopbackResponse::eventStream(
        "data: {\"error\":{\"message\":\"The server had an error while processing your request.\"}}\n\n"));
    auto error = failure(context, true);
    EXPECT_EQ(error.userFacingMessage(), "The server had an error while processing your request.");
}

// Compatible servers give the error as a bare text, a code or a list: each ends the answer as
// a failure, never as a whole answer that could be written over the selection. A null error is
// no error.
TEST_F(OpenAIChatAdapterTest, AnErrorOfAnyFormInsideTheStreamInterruptsTheAnswer) {
    // Each row pairs the raw JSON error value with its expected message. A string gives its
    // contents; any other value gives its JSON text, as the array row shows.
    const std::pair<const char*, const char*> errors[] = {
        {R"("overloaded")", "overloaded"},
        {"503", "503"},
        {"true", "true"},
        {R"([{"message":"x"}])", R"([{"message":"x"}])"},
    };
    // Each form is sent twice: once after text, where it gives an interrupted partial answer, and
    // once as the first chunk, where it throws.
    for (const auto& [error, message] : errors) {
        SCOPED_TRACE(error);
        server.enqueue(LoopbackResponse::eventStream(
            std::string("data: {\"choices\":[{\"delta\":{\"content\":\"Hello\"}}]}\n\n") +
            "data: {\"error\":" + error + "}\n\n" + "data: [DONE]\n\n"));
        auto result = send(context, true);
        EXPECT_EQ(result.outputText, "Hello");
        EXPECT_TRUE(result.interrupted);

        server.enqueue(LoopbackResponse::eventStream(std::string("data: {\"error\":") + error +
                                                     "}\n\ndata: [DONE]\n\n"));
        EXPECT_EQ(failure(context, true).userFacingMessage(), message);
    }

    // "error":null beside content is ignored. The later finish_reason "stop" marks the answer as
    // whole, so interrupted stays false.
    server.enqueue(LoopbackResponse::eventStream(
        "data: {\"error\":null,\"choices\":[{\"delta\":{\"content\":\"Hello\"}}]}\n\n"
        "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n"));
    auto whole = send(context, true);
    EXPECT_EQ(whole.outputText, "Hello");
    EXPECT_FALSE(whole.interrupted);
}

TEST_F(OpenAIChatAdapterTest, AStreamedErrorStatusShowsTheGenericSentence) {
    // A stream's error status is not read: the generic sentence.
    server.enqueue(
        LoopbackResponse::json(401, TestSupport::providerFixture("openai-chat-error-401-invalid-key.txt")));
    EXPECT_EQ(failure(context, true).userFacingMessage(), "Request failed. Please try again.");
}

// Plain bodies are decoded as follows. Text is trimmed of surrounding whitespace, array content
// joins its text parts and skips parts without text, and only the first choice's text is used.
// Empty or blank text, or no choices, gives emptyResponse. A wrongly typed or missing field
// anywhere gives decodingFailed.
TEST_F(OpenAIChatAdapterTest, PlainAnswersWithoutTextAreEmptyAndOddShapesFailToDecode) {
    struct Case {
        const char* body;
        // Rows that expect a failure but set no kind default to emptyResponse.
        std::optional<std::string> text; // none: the error below
        AIClientError::Kind error = AIClientError::Kind::emptyResponse;
    };
    // The row whose second choice has an empty message fails to decode although the first choice
    // holds "a": every choice is decoded, not just the one used.
    const Case cases[] = {
        {R"({"choices":[{"message":{"content":"\n  Hi there \t\n"}}]})", "Hi there"},
        {R"({"choices":[{"message":{"content":[{"type":"text","text":"A"},{"type":"x"},{"text":"C"}]}}]})",
         "AC"},
        {R"({"choices":[{"message":{"content":"first"}},{"message":{"content":"second"}}]})", "first"},
        {R"({"choices":[{"message":{"content":""}}]})", std::nullopt},
        {R"({"choices":[{"message":{"content":[]}}]})", std::nullopt},
        {R"({"choices":[{"message":{"content":" \n "}}]})", std::nullopt},
        {R"({"choices":[]})", std::nullopt},
        {R"({"choices":[{"message":{"content":null}}]})", std::nullopt, AIClientError::Kind::decodingFailed},
        {R"({"choices":[{"message":{"content":7}}]})", std::nullopt, AIClientError::Kind::decodingFailed},
        {R"({"choices":[{"message":{"content":"a"}},{"message":{}}]})", std::nullopt,
         AIClientError::Kind::decodingFailed},
        {R"({"choices":[{"message":{"content":"a"}}],"usage":{"prompt_tokens":"7"}})", std::nullopt,
         AIClientError::Kind::decodingFailed},
        {R"({"object":"chat.completion"})", std::nullopt, AIClientError::Kind::decodingFailed},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.body);
        server.enqueue(LoopbackResponse::json(200, row.body));
        if (row.text) {
            EXPECT_EQ(send(context, false).outputText, *row.text);
        } else {
            EXPECT_EQ(failure(context, false).kind(), row.error);
        }
    }
}

// Chat names (prompt_tokens, completion_tokens) win over Responses names (input_tokens,
// output_tokens) even when the Chat value is 0. Reasoning tokens are read from the top-level field
// first, then from completion_tokens_details, then from output_tokens_details; a null or missing
// value falls through to the next source.
TEST_F(OpenAIChatAdapterTest, MapsUsageOfBothOpenAIFormats) {
    struct Case {
        const char* usage;
        std::optional<std::string> hint;
        AIUsage expected;
    };
    // The flag row "hint with 0 tokens" shows either source sets it. A reasoning count of 0 with
    // no hint, or a whitespace-only hint, leaves it false.
    const Case cases[] = {
        {R"({"prompt_tokens":0,"input_tokens":7})", std::nullopt, {0, std::nullopt, std::nullopt, false}},
        {R"({"input_tokens":7,"output_tokens":3})", std::nullopt, {7, 3, std::nullopt, false}},
        {R"({"completion_tokens":9,"output_tokens":3})",
         std::nullopt,
         {std::nullopt, 9, std::nullopt, false}},
        {R"({"completion_tokens_details":{"reasoning_tokens":0},"output_tokens_details":{"reasoning_tokens":5}})",
         std::nullopt,
         {std::nullopt, std::nullopt, 0, false}},
        {R"({"reasoning_tokens":null,"output_tokens_details":{"reasoning_tokens":5}})",
         std::nullopt,
         {std::nullopt, std::nullopt, 5, true}},
        {R"({"reasoning_tokens":2,"completion_tokens_details":{"reasoning_tokens":9}})",
         std::nullopt,
         {std::nullopt, std::nullopt, 2, true}},
        {R"({"completion_tokens_details":{},"output_tokens_details":{"reasoning_tokens":4}})",
         std::nullopt,
         {std::nullopt, std::nullopt, 4, true}},
        {R"({"prompt_tokens":1})", "I weighed the options.", {1, std::nullopt, std::nullopt, true}},
        {R"({"prompt_tokens":1})", " \n\t", {1, std::nullopt, std::nullopt, false}},
        {R"({"completion_tokens_details":{"reasoning_tokens":0}})",
         "thought",
         {std::nullopt, std::nullopt, 0, true}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.usage);
        // Calls the decoder and aiUsage directly. The hint is an optional string_view pointing
        // into the row's string.
        auto usage = OpenAIChatResponseBody::Usage::decode(Json::parse(row.usage));
        EXPECT_EQ(usage.aiUsage(row.hint ? std::optional<std::string_view>(*row.hint) : std::nullopt),
                  row.expected);
    }

    // Through a plain answer: the message's reasoning text is the hint, used only with a usage object.
    server.enqueue(LoopbackResponse::json(
        200, R"({"choices":[{"message":{"content":"ok","reasoning":"hm"}}],"usage":{"prompt_tokens":3}})"));
    // The message's "reasoning" text sets the flag with no reasoning count; without a usage object
    // the result is a default AIUsage even with that reasoning.
    EXPECT_EQ(send(context, false).usage, (AIUsage{3, std::nullopt, std::nullopt, true}));
    server.enqueue(
        LoopbackResponse::json(200, R"({"choices":[{"message":{"content":"ok","reasoning":"hm"}}]})"));
    EXPECT_EQ(send(context, false).usage, AIUsage{});
}

// Chunk table for decodeStreamingChunk. finish_reason "length", "content_filter" or "tool_calls"
// marks the answer cut short, and "stop" ends it whole. An empty, null or non-string finish_reason
// does neither. Deltas of several choices are joined in order, and a finish reason on any choice
// counts.
TEST_F(OpenAIChatAdapterTest, DecodesStreamChunks) {
    struct Case {
        const char* payload;
        Kind kind;
        std::string text;
        std::optional<AIUsage> usage;
        bool incomplete = false; // the answer was cut short
        bool ends = false;       // the end of a whole answer
    };
    const Case cases[] = {
        {R"({"choices":[],"usage":{"prompt_tokens":2,"completion_tokens":5}})", Kind::update, "",
         AIUsage{2, 5, std::nullopt, false}},
        {R"({"choices":[{"delta":{"content":"end"},"finish_reason":"length"}]})", Kind::update, "end",
         std::nullopt, true},
        {R"({"choices":[{"delta":{"content":"A"}},{"delta":{},"finish_reason":"length"}]})", Kind::update,
         "A", std::nullopt, true},
        {R"({"choices":[{"delta":{"content":"end"},"finish_reason":"content_filter"}]})", Kind::update, "end",
         std::nullopt, true},
        {R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}]})", Kind::update, "", std::nullopt, true},
        {R"({"choices":[{"index":0,"finish_reason":"length"}]})", Kind::update, "", std::nullopt, true},
        {R"({"choices":[{"index":0,"finish_reason":"stop"}],"usage":{"prompt_tokens":2,"completion_tokens":5}})",
         Kind::update, "", AIUsage{2, 5, std::nullopt, false}, false, true},
        {R"({"choices":[{"delta":{},"finish_reason":"stop"}]})", Kind::update, "", std::nullopt, false, true},
        {R"({"choices":[{"delta":{},"finish_reason":""}]})", Kind::update, "", std::nullopt},
        {R"({"choices":[{"delta":{},"finish_reason":null}]})", Kind::update, "", std::nullopt},
        {R"({"choices":[{"delta":{},"finish_reason":3}]})", Kind::update, "", std::nullopt},
        {R"({"choices":[{"delta":{"content":"A"}},{"delta":{"content":"B"}}]})", Kind::update, "AB",
         std::nullopt},
        {R"({"choices":[{"delta":{}}],"usage":null})", Kind::update, "", std::nullopt},
        {R"({"choices":[{"delta":{"content":null,"role":"assistant"}}]})", Kind::update, "", std::nullopt},
        {R"({"choices":[{"delta":{"content":[{"text":"x"},{"type":"t"},{"text":"y"}]}}]})", Kind::update,
         "xy", std::nullopt},
        {R"({"error":{"message":"Overloaded"}})", Kind::failure, "", std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.payload);
        auto event = OpenAIChatAdapter::decodeStreamingChunk(row.payload);
        EXPECT_EQ(event.kind, row.kind);
        EXPECT_EQ(event.textDelta, row.text);
        EXPECT_EQ(event.usage, row.usage);
        EXPECT_EQ(event.incomplete, row.incomplete);
        // endsAnswer is compared only together with "not incomplete", so the table need not state
        // whether a cut-short chunk also sets endsAnswer.
        EXPECT_EQ(event.endsAnswer && !event.incomplete, row.ends);
    }
    EXPECT_EQ(OpenAIChatAdapter::decodeStreamingChunk(R"({"error":{"message":"Overloaded"}})").message,
              "Overloaded");

    // These throw instead of giving an event: text that is not JSON, a non-object, a missing
    // choices key, a choice with neither a delta nor a non-null finish reason, number content, or
    // a fractional token count. An empty choices array with usage, by contrast, decodes.
    for (const char* skipped :
         {"not json", R"({"usage":{"prompt_tokens":1}})", R"({"choices":[{"index":0}]})",
          R"({"choices":[{"index":0,"finish_reason":null}]})", R"({"choices":[{"delta":{"content":5}}]})",
          R"([1,2])", R"({"choices":[],"usage":{"prompt_tokens":1.5}})"}) {
        SCOPED_TRACE(skipped);
        EXPECT_ANY_THROW(OpenAIChatAdapter::decodeStreamingChunk(skipped));
    }
}

} // namespace
