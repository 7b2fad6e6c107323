// An answer the provider cut off at its output-token limit, plain and streamed, in every wire
// format with a token-limit end of its own: the text so far comes back interrupted, never as a
// finished answer, while the normal end of the same body stays finished.
#include "DezodiduvOdar/AIClient.h"
#include "DezodiduvOdar/Adapters/AnthropicMessagesAdapter.h"
#include "DezodiduvOdar/Adapters/GeminiAdapter.h"
#include "DezodiduvOdar/Adapters/OpenAIChatAdapter.h"
#include "Support/AdapterTestSupport.h"
#include "Support/LoopbackServer.h"
#include "Support/RecordingLogger.h"
#include "Support/TestEnvironment.h"

#include <functional>
#include <gtest/gtest.h>

using namespace DezodiduvOdar;
using TestSupport::LoopbackResponse;

namespace {

using Send = std::function<AIRequestResult(AIClient&, const TestSupport::LoopbackServer&,
                                           const AIRequestContext&, const PartialResponseHandler&)>;

AIRequestResult chat(AIClient& client, const TestSupport::LoopbackServer& server,
                     const AIRequestContext& context, const PartialResponseHandler& onPartial) {
    return OpenAIChatAdapter("openai", *URL::parse(server.url("/v1/chat/completions")))
        .send(client, context, onPartial, {});
}

AIRequestResult anthropic(AIClient& client, const TestSupport::LoopbackServer& server,
                          const AIRequestContext& context, const PartialResponseHandler& onPartial) {
    return AnthropicMessagesAdapter("anthropic", *URL::parse(server.url("/v1/messages")))
        .send(client, context, onPartial, {});
}

AIRequestResult gemini(AIClient& client, const TestSupport::LoopbackServer& server,
                       const AIRequestContext& context, const PartialResponseHandler& onPartial) {
    return GeminiAdapter("google", server.url("/v1beta/models/{model}:generateContent"))
        .send(client, context, onPartial, {});
}

// The body with its one occurrence of from replaced by to.
std::string replacedOnce(std::string body, const std::string& from, const std::string& to) {
    std::size_t at = body.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    EXPECT_EQ(body.find(from, at + 1), std::string::npos) << from;
    return at == std::string::npos ? body : body.replace(at, from.size(), to);
}

struct Case {
    const char* name;
    Send send;
    bool streaming;
    std::string finishedBody;
    std::string truncatedBody;
    std::optional<std::string> truncatedStopReason; // the stop reason the result reports when cut
};

TEST(TruncatedAnswersTest, ATokenLimitEndIsInterruptedAndANormalEndFinished) {
    using TestSupport::providerFixture;
    const std::string anthropicPlain = providerFixture("anthropic-messages-plain-200.txt");
    const std::string anthropicStream = providerFixture("anthropic-messages-stream-text.txt");
    const std::string chatPlain = providerFixture("openai-chat-plain-200.txt");
    const std::string chatStream = providerFixture("openai-chat-stream-include-usage.txt");
    const std::string geminiPlain = providerFixture("gemini-generate-plain-200.txt");
    const std::string geminiStream = providerFixture("gemini-stream-sse-thoughts.txt");
    // The same stream ending in a chunk without parts, as a candidate cut before any text of its
    // own is sent: it does not decode as an answer chunk, but its finish reason still counts.
    const std::string geminiPartless =
        "data: {\"candidates\": [{\"content\": {\"parts\": [{\"text\": \"The sky is\"}],\"role\": "
        "\"model\"},\"index\": 0}]}\r\n\r\n"
        "data: {\"candidates\": [{\"content\": {\"role\": \"model\"},\"finishReason\": \"%\",\"index\": "
        "0}],\"usageMetadata\": {\"promptTokenCount\": 8,\"candidatesTokenCount\": 3}}\r\n\r\n";

    const Case cases[] = {
        {"anthropic plain", anthropic, false, anthropicPlain,
         replacedOnce(anthropicPlain, R"("stop_reason":"end_turn")", R"("stop_reason":"max_tokens")"),
         "max_tokens"},
        // Real streams carry the stop reason inside "delta"; it is not reported as the stop reason.
        {"anthropic stream", anthropic, true, anthropicStream,
         replacedOnce(anthropicStream, R"("delta":{"stop_reason":"end_turn")",
                      R"("delta":{"stop_reason":"max_tokens")"),
         std::nullopt},
        {"anthropic stream, top-level stop reason", anthropic, true,
         replacedOnce(anthropicStream, R"("delta":{"stop_reason":"end_turn","stop_sequence":null},)",
                      R"("stop_reason":"end_turn","delta":{},)"),
         replacedOnce(anthropicStream, R"("delta":{"stop_reason":"end_turn","stop_sequence":null},)",
                      R"("stop_reason":"max_tokens","delta":{},)"),
         "max_tokens"},
        {"chat completions plain", chat, false, chatPlain,
         replacedOnce(chatPlain, R"("finish_reason": "stop")", R"("finish_reason": "length")"), std::nullopt},
        // The usage chunk after the cut is still read.
        {"chat completions stream", chat, true, chatStream,
         replacedOnce(chatStream, R"("finish_reason":"stop")", R"("finish_reason":"length")"), std::nullopt},
        {"gemini plain", gemini, false, geminiPlain,
         replacedOnce(geminiPlain, R"("finishReason": "STOP")", R"("finishReason": "MAX_TOKENS")"),
         std::nullopt},
        {"gemini stream", gemini, true, geminiStream,
         replacedOnce(geminiStream, R"("finishReason": "STOP")", R"("finishReason": "MAX_TOKENS")"),
         std::nullopt},
        {"gemini stream, cut in a chunk without parts", gemini, true,
         replacedOnce(geminiPartless, "%", "STOP"), replacedOnce(geminiPartless, "%", "MAX_TOKENS"),
         std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        TestSupport::LoopbackServer server;
        TestSupport::RecordingLogger logger;
        AIClient client{logger};
        AIRequestContext context = TestSupport::requestContext("a-model", "test-key", "Rewrite");
        std::vector<std::string> partials;
        PartialResponseHandler onPartial;
        if (row.streaming) {
            onPartial = [&partials](std::string_view text) { partials.emplace_back(text); };
        }
        auto respond = [&](const std::string& body) {
            server.enqueue(row.streaming ? LoopbackResponse::eventStream(body, 64)
                                         : LoopbackResponse::json(200, body));
        };

        respond(row.finishedBody);
        AIRequestResult finished = row.send(client, server, context, onPartial);
        EXPECT_FALSE(finished.interrupted);
        ASSERT_FALSE(finished.outputText.empty());

        partials.clear();
        respond(row.truncatedBody);
        AIRequestResult truncated = row.send(client, server, context, onPartial);
        EXPECT_TRUE(truncated.interrupted);
        EXPECT_EQ(truncated.outputText, finished.outputText) << "the text so far is kept";
        EXPECT_EQ(truncated.usage, finished.usage);
        EXPECT_EQ(truncated.stopReason, row.truncatedStopReason);
        if (row.streaming) {
            EXPECT_FALSE(partials.empty());
            EXPECT_EQ(partials.back(), truncated.outputText);
        }
    }
}

} // namespace
