// An answer the provider ended before it was whole, plain and streamed, in every wire format with
// ends of its own, or a body that closed or broke before its format's end: the text so far comes
// back interrupted, never as a finished answer. A connection that breaks after the end loses
// nothing of the answer.
#include "DezodiduvOdar/AIClient.h"
#include "DezodiduvOdar/Adapters/AnthropicMessagesAdapter.h"
#include "DezodiduvOdar/Adapters/GeminiAdapter.h"
#include "DezodiduvOdar/Adapters/OpenAIChatAdapter.h"
#include "DezodiduvOdar/Adapters/OpenAIResponsesAdapter.h"
#include "Support/AdapterTestSupport.h"
#include "Support/LoopbackServer.h"
#include "Support/RecordingLogger.h"
#include "Support/TestEnvironment.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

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

AIRequestResult responses(AIClient& client, const TestSupport::LoopbackServer& server,
                          const AIRequestContext& context, const PartialResponseHandler& onPartial) {
    TestSupport::ScopedCredentialProvider installed{std::make_shared<TestSupport::FakeCredentialProvider>(
        OpenAIProPlusCredentials{"access-token", "account-7"})};
    return OpenAIResponsesAdapter("openai-pro-plus", *URL::parse(server.url("/backend-api/codex/responses")))
        .send(client, context, onPartial, {});
}

// The body with its one occurrence of from replaced by to.
std::string replacedOnce(std::string body, const std::string& from, const std::string& to) {
    std::size_t at = body.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    EXPECT_EQ(body.find(from, at + 1), std::string::npos) << from;
    return at == std::string::npos ? body : body.replace(at, from.size(), to);
}

// The ends of each wire format: those that finish the answer, and those that cut it short (the
// token limit, the context window, a filter or refusal, a tool call never run, a reason added
// later).
struct Ends {
    std::vector<std::string> finished;
    std::vector<std::string> cutShort;
};

const Ends anthropicEnds{
    {"end_turn", "stop_sequence"},
    {"max_tokens", "model_context_window_exceeded", "refusal", "tool_use", "pause_turn", "a_later_reason"}};
const Ends chatEnds{{"stop"},
                    {"length", "content_filter", "tool_calls", "function_call", "error", "a_later_reason"}};
const Ends geminiEnds{{"STOP"},
                      {"MAX_TOKENS", "SAFETY", "RECITATION", "PROHIBITED_CONTENT", "BLOCKLIST", "SPII",
                       "LANGUAGE", "OTHER", "MALFORMED_FUNCTION_CALL", "FINISH_REASON_UNSPECIFIED",
                       "A_LATER_REASON"}};
const Ends responsesEnds{{"response.completed"}, {"response.incomplete"}};
// A body sent once as it is: it has no end of its own to vary.
const Ends asRecorded{{""}, {}};

struct Case {
    const char* name;
    Send send;
    bool streaming;
    std::string body; // a whole answer
    // The end in body as written, its reason last in quotes: "key":"reason"; empty: none to vary.
    std::string recordedEnd;
    const Ends& ends;
    bool reportsStopReason; // the result carries the end's reason as its stop reason
    // How the answer is sent: changed by alter, then cut at the start of the line that holds
    // cutAt (for a break, the end of the body when empty) as cut says. Neither: as it is.
    std::function<std::string(std::string)> alter = {};
    std::string cutAt = {};
    // Whether an end that finishes the answer still finishes it as sent.
    bool finishes = true;
    enum class Cut {
        closed, // closed cleanly: that line and all after it never come
        broken, // the same, but the connection breaks (no last chunk): a network error
        done,   // "[DONE]" comes before that line, the rest after it
    } cut = Cut::closed;
    // What the usage report after cutAt brought is missing from a whole answer.
    bool usageLost = false;
};
using Cut = Case::Cut;

// The body ending with reason instead of its recorded one.
std::string endingWith(const Case& row, const std::string& reason) {
    if (row.recordedEnd.empty()) {
        return row.body;
    }
    std::string end = row.recordedEnd;
    std::size_t open = end.rfind('"', end.size() - 2);
    end.replace(open + 1, end.size() - open - 2, reason);
    return replacedOnce(row.body, row.recordedEnd, end);
}

// The body as the row sends it.
std::string asSent(const Case& row, std::string body) {
    if (row.alter) {
        body = row.alter(std::move(body));
    }
    if (!row.cutAt.empty()) {
        std::size_t at = body.find(row.cutAt);
        EXPECT_NE(at, std::string::npos) << row.cutAt;
        if (at != std::string::npos) {
            const std::size_t lineStart = body.rfind('\n', at) + 1; // npos + 1: no line before it
            if (row.cut == Cut::done) {
                body.insert(lineStart, "data: [DONE]\n\n");
            } else {
                body.resize(lineStart);
            }
        }
    }
    return body;
}

// One replacement, as a row's alteration.
std::function<std::string(std::string)> replacing(std::string from, std::string to) {
    return [from = std::move(from), to = std::move(to)](std::string body) {
        return replacedOnce(std::move(body), from, to);
    };
}

TEST(TruncatedAnswersTest, AnEndThatCutsTheAnswerShortIsInterruptedAndANormalEndFinished) {
    using TestSupport::providerFixture;
    const std::string anthropicPlain = providerFixture("anthropic-messages-plain-200.txt");
    const std::string anthropicStream = providerFixture("anthropic-messages-stream-text.txt");
    const std::string chatPlain = providerFixture("openai-chat-plain-200.txt");
    const std::string chatStream = providerFixture("openai-chat-stream-include-usage.txt");
    const std::string geminiPlain = providerFixture("gemini-generate-plain-200.txt");
    const std::string geminiStream = providerFixture("gemini-stream-sse-thoughts.txt");
    const std::string responsesStream = providerFixture("openai-responses-stream-text.txt");
    // The same stream ending in a chunk without parts, as a candidate cut before any text of its
    // own is sent: it does not decode as an answer chunk, but its finish reason still counts.
    const std::string geminiPartless =
        "data: {\"candidates\": [{\"content\": {\"parts\": [{\"text\": \"The sky is\"}],\"role\": "
        "\"model\"},\"index\": 0}]}\r\n\r\n"
        "data: {\"candidates\": [{\"content\": {\"role\": \"model\"},\"finishReason\": \"STOP\",\"index\": "
        "0}],\"usageMetadata\": {\"promptTokenCount\": 8,\"candidatesTokenCount\": 3}}\r\n\r\n";

    const Case cases[] = {
        {"anthropic plain", anthropic, false, anthropicPlain, R"("stop_reason":"end_turn")", anthropicEnds,
         true},
        // Real streams carry the stop reason inside "delta"; it is not reported as the stop reason.
        {"anthropic stream", anthropic, true, anthropicStream, R"("delta":{"stop_reason":"end_turn")",
         anthropicEnds, false},
        {"anthropic stream, top-level stop reason", anthropic, true,
         replacedOnce(anthropicStream, R"("delta":{"stop_reason":"end_turn","stop_sequence":null},)",
                      R"("stop_reason":"end_turn","delta":{},)"),
         R"("stop_reason":"end_turn")", anthropicEnds, true},
        {"chat completions plain", chat, false, chatPlain, R"("finish_reason": "stop")", chatEnds, false},
        // The usage chunk after the end is still read.
        {"chat completions stream", chat, true, chatStream, R"("finish_reason":"stop")", chatEnds, false},
        // Some compatible servers send the last choice with its finish reason and no "delta".
        {"chat completions stream, last choice without delta", chat, true,
         replacedOnce(chatStream, R"("delta":{},"logprobs":null,"finish_reason":"stop")",
                      R"("logprobs":null,"finish_reason":"stop")"),
         R"("finish_reason":"stop")", chatEnds, false},
        {"gemini plain", gemini, false, geminiPlain, R"("finishReason": "STOP")", geminiEnds, false},
        {"gemini stream", gemini, true, geminiStream, R"("finishReason": "STOP")", geminiEnds, false},
        {"gemini stream, cut in a chunk without parts", gemini, true, geminiPartless,
         R"("finishReason": "STOP")", geminiEnds, false},
        {"responses stream", responses, true, responsesStream, R"("type":"response.completed")",
         responsesEnds, false},

        // Closed cleanly before the format's end: every end is lost, so the answer was cut.
        {"anthropic stream closed before message_delta", anthropic, true, anthropicStream,
         R"("delta":{"stop_reason":"end_turn")", anthropicEnds, false, nullptr, "event: message_delta",
         false},
        {"chat completions stream closed before its finish reason and [DONE]", chat, true, chatStream,
         R"("finish_reason":"stop")", chatEnds, false, nullptr,
         R"("delta":{},"logprobs":null,"finish_reason")", false},
        {"gemini stream closed before the chunk with its finish reason", gemini, true, geminiStream,
         R"("finishReason": "STOP")", geminiEnds, false, nullptr, R"("finishReason")", false},
        {"responses stream closed before response.completed", responses, true, responsesStream,
         R"("type":"response.completed")", responsesEnds, false, nullptr, "event: response.completed", false},
        // The same for a plain answer that lacks its end, where the format says every whole one
        // has it.
        {"anthropic plain without stop_reason", anthropic, false, anthropicPlain, "", asRecorded, false,
         replacing(R"("stop_reason":"end_turn")", R"("stop_reason":null)"), "", false},
        {"gemini plain without finishReason", gemini, false, geminiPlain, "", asRecorded, false,
         replacing(R"("finishReason": "STOP",)", ""), "", false},
        // A Gemini end counts whether or not the rest of its chunk decodes; a whole one only with
        // the chunk's text, which is lost here.
        {"gemini stream, last chunk's usage count of the wrong type", gemini, true, geminiStream,
         R"("finishReason": "STOP")", geminiEnds, false,
         replacing(R"("candidatesTokenCount": 253)", R"("candidatesTokenCount": "253")"), "", false},
        {"gemini stream, last chunk with a second candidate without content", gemini, true, geminiStream,
         R"("finishReason": "STOP")", geminiEnds, false,
         replacing(
             R"("index": 0}],"usageMetadata": {"promptTokenCount": 20,"candidatesTokenCount": 253)",
             R"("index": 0},{"index": 1}],"usageMetadata": {"promptTokenCount": 20,"candidatesTokenCount": 253)"),
         "", false},

        // So does a Chat Completions end: the [DONE] after a skipped chunk must not finish an
        // answer that lost the chunk's text or its cut.
        {"chat completions stream, finish chunk whose content does not decode", chat, true, chatStream,
         R"("finish_reason":"stop")", chatEnds, false,
         replacing(R"("delta":{},"logprobs":null,"finish_reason")",
                   R"("delta":{"content":{"text":"."}},"logprobs":null,"finish_reason")"),
         "", false},
        {"chat completions stream, finish chunk with a second choice without delta", chat, true, chatStream,
         R"("finish_reason":"stop")", chatEnds, false,
         replacing(R"(}],"usage":null,"obfuscation":"KD0Jr")",
                   R"(},{"index":1}],"usage":null,"obfuscation":"KD0Jr")")},

        // "[DONE]" ends reading, but only Chat Completions takes it for the answer's end.
        {"anthropic stream with [DONE] before message_delta", anthropic, true, anthropicStream,
         R"("delta":{"stop_reason":"end_turn")", anthropicEnds, false, nullptr, "event: message_delta", false,
         Cut::done},
        {"gemini stream with [DONE] before the chunk with its finish reason", gemini, true, geminiStream,
         R"("finishReason": "STOP")", geminiEnds, false, nullptr, R"("finishReason")", false, Cut::done},
        {"responses stream with [DONE] before response.completed", responses, true, responsesStream,
         R"("type":"response.completed")", responsesEnds, false, nullptr, "event: response.completed", false,
         Cut::done},
        // A connection that breaks before the format's end cuts the answer.
        {"anthropic stream broken before message_delta", anthropic, true, anthropicStream,
         R"("delta":{"stop_reason":"end_turn")", anthropicEnds, false, nullptr, "event: message_delta", false,
         Cut::broken},

        // Still whole: the end came, only what follows it is missing, whether the connection then
        // closed or broke. An end that cut the answer short still did.
        {"anthropic stream whose message_stop never came", anthropic, true, anthropicStream,
         R"("delta":{"stop_reason":"end_turn")", anthropicEnds, false, nullptr, "event: message_stop"},
        {"anthropic stream broken before message_stop", anthropic, true, anthropicStream,
         R"("delta":{"stop_reason":"end_turn")", anthropicEnds, false, nullptr, "event: message_stop", true,
         Cut::broken},
        {"chat completions stream broken after its finish reason, before usage and [DONE]", chat, true,
         chatStream, R"("finish_reason":"stop")", chatEnds, false, nullptr, R"("choices":[],"usage":{)", true,
         Cut::broken, true},
        {"gemini stream broken after its last chunk", gemini, true, geminiStream, R"("finishReason": "STOP")",
         geminiEnds, false, nullptr, "", true, Cut::broken},
        // A finish chunk whose empty content carries no text: skipping the rest of it loses nothing.
        {"chat completions stream, finish chunk with empty content and a usage that does not decode", chat,
         true, chatStream, R"("finish_reason":"stop")", chatEnds, false,
         [](std::string body) {
             body = replacedOnce(std::move(body), R"("delta":{},"logprobs":null,"finish_reason")",
                                 R"("delta":{"content":""},"logprobs":null,"finish_reason")");
             return replacedOnce(std::move(body), R"(}],"usage":null,"obfuscation":"KD0Jr")",
                                 R"(}],"usage":{"prompt_tokens":"22"},"obfuscation":"KD0Jr")");
         }},
        {"chat completions stream with a finish reason but no [DONE]", chat, true, chatStream,
         R"("finish_reason":"stop")", chatEnds, false, nullptr, "data: [DONE]"},
        {"chat completions stream with [DONE] but no finish reason", chat, true, chatStream, "", asRecorded,
         false, replacing(R"("finish_reason":"stop")", R"("finish_reason":null)")},
        // Whole plain answers have come with "finish_reason": null, so its absence is no cut.
        {"chat completions plain without a finish reason", chat, false, chatPlain, "", asRecorded, false,
         replacing(R"("finish_reason": "stop")", R"("finish_reason": null)")},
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
        auto sendBody = [&](const std::string& body, LoopbackResponse::Ending ending) {
            partials.clear();
            logger.clear();
            server.enqueue(row.streaming ? LoopbackResponse::eventStream(body, 64).ending(ending)
                                         : LoopbackResponse::json(200, body));
            return row.send(client, server, context, onPartial);
        };
        // The answer ending with reason, sent as the row says.
        auto sendAsCut = [&](const std::string& reason) {
            return sendBody(asSent(row, endingWith(row, reason)), row.cut == Cut::broken
                                                                      ? LoopbackResponse::Ending::drop
                                                                      : LoopbackResponse::Ending::complete);
        };
        auto reported = [&](const std::string& reason) {
            return row.reportsStopReason && row.finishes ? std::optional<std::string>(reason) : std::nullopt;
        };
        // The text so far is kept: all of it when the end came, what came before the cut else.
        auto keepsTheText = [&](const AIRequestResult& result, const AIRequestResult& whole) {
            if (row.finishes) {
                EXPECT_EQ(result.outputText, whole.outputText);
                EXPECT_EQ(result.usage, row.usageLost ? AIUsage() : whole.usage);
            } else {
                EXPECT_FALSE(result.outputText.empty());
                EXPECT_TRUE(whole.outputText.starts_with(result.outputText)) << result.outputText;
            }
            if (row.streaming) {
                EXPECT_FALSE(partials.empty());
                EXPECT_EQ(partials.back(), result.outputText);
            }
        };

        // The answer as recorded, whole.
        const AIRequestResult whole =
            sendBody(endingWith(row, row.ends.finished.front()), LoopbackResponse::Ending::complete);
        ASSERT_FALSE(whole.interrupted);
        ASSERT_FALSE(whole.outputText.empty());
        for (const std::string& reason : row.ends.finished) {
            SCOPED_TRACE(reason);
            AIRequestResult finished = sendAsCut(reason);
            EXPECT_EQ(finished.interrupted, !row.finishes);
            EXPECT_EQ(finished.stopReason, reported(reason));
            keepsTheText(finished, whole);
            std::string why = !row.streaming ? "] Answer interrupted: no "
                              : row.cut == Cut::broken && row.finishes
                                  ? "ms] Request completed; the connection broke"
                              : row.cut == Cut::broken ? "ms] Request failed after partial response"
                                                       : "ms] Request ended before the answer's end mark";
            if (!row.finishes || row.cut == Cut::broken) {
                EXPECT_TRUE(logger.contains(why)) << why;
            }
        }
        for (const std::string& reason : row.ends.cutShort) {
            SCOPED_TRACE(reason);
            AIRequestResult truncated = sendAsCut(reason);
            EXPECT_TRUE(truncated.interrupted);
            EXPECT_EQ(truncated.stopReason, reported(reason));
            keepsTheText(truncated, whole);
            // The log says why: the cut end itself when it came, its absence when the body closed
            // before it, the failure when the connection broke.
            const bool endSent = row.cutAt.empty() || row.finishes;
            std::string why = !row.streaming           ? "] Answer interrupted: "
                              : row.cut == Cut::broken ? "ms] Request failed after partial response"
                              : endSent                ? "ms] Request ended incomplete."
                                                       : "ms] Request ended before the answer's end mark";
            EXPECT_TRUE(logger.contains(why)) << why;
        }
    }
}

// Words of the answer after the format's end, and then the connection breaks: the server was
// still sending, so more may have been lost and the answer is interrupted. Closed cleanly there,
// it stays whole. An end that stops reading (Responses) never sees those words.
TEST(TruncatedAnswersTest, WordsAfterTheEndMakeABrokenConnectionACut) {
    using TestSupport::providerFixture;
    struct Row {
        const char* name;
        Send send;
        std::string body;  // a whole answer
        std::string end;   // in the event that ends the answer; the words follow that event
        std::string words; // one event carrying " of a long rewrite"
        bool readsOn;      // reading goes on after the end
    };
    const Row rows[] = {
        {"chat completions", chat, providerFixture("openai-chat-stream-include-usage.txt"),
         R"("finish_reason":"stop")",
         "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\" of a long "
         "rewrite\"},\"finish_reason\":null}],\"usage\":null}\n\n",
         true},
        {"anthropic", anthropic, providerFixture("anthropic-messages-stream-text.txt"),
         R"("delta":{"stop_reason":"end_turn")",
         "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{"
         "\"type\":\"text_delta\",\"text\":\" of a long rewrite\"}}\n\n",
         true},
        {"gemini", gemini, providerFixture("gemini-stream-sse-thoughts.txt"), R"("finishReason": "STOP")",
         "data: {\"candidates\": [{\"content\": {\"parts\": [{\"text\": \" of a long rewrite\"}],\"role\": "
         "\"model\"},\"index\": 0}]}\r\n\r\n",
         true},
        {"responses", responses, providerFixture("openai-responses-stream-text.txt"),
         R"("type":"response.completed")",
         "event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\",\"delta\":\" "
         "of a long rewrite\"}\n\n",
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TestSupport::LoopbackServer server;
        TestSupport::RecordingLogger logger;
        AIClient client{logger};
        AIRequestContext context = TestSupport::requestContext("a-model", "test-key", "Rewrite");
        std::vector<std::string> partials;
        PartialResponseHandler onPartial = [&partials](std::string_view text) {
            partials.emplace_back(text);
        };
        auto send = [&](const std::string& body, LoopbackResponse::Ending ending) {
            server.enqueue(LoopbackResponse::eventStream(body, 64).ending(ending));
            return row.send(client, server, context, onPartial);
        };

        const AIRequestResult whole = send(row.body, LoopbackResponse::Ending::complete);
        ASSERT_FALSE(whole.interrupted);
        // The body through the blank line that closes the end's event, then the words.
        const std::size_t end = row.body.find(row.end);
        ASSERT_NE(end, std::string::npos);
        std::size_t blank = row.body.find("\n\n", end);
        blank = blank != std::string::npos ? blank + 2 : row.body.find("\r\n\r\n", end) + 4;
        const std::string withWords = row.body.substr(0, blank) + row.words;
        const std::string text = row.readsOn ? whole.outputText + " of a long rewrite" : whole.outputText;

        for (auto ending : {LoopbackResponse::Ending::drop, LoopbackResponse::Ending::complete}) {
            const bool broken = ending == LoopbackResponse::Ending::drop;
            SCOPED_TRACE(broken ? "broken" : "closed");
            logger.clear();
            AIRequestResult result = send(withWords, ending);
            EXPECT_EQ(result.outputText, text);
            EXPECT_EQ(result.interrupted, broken && row.readsOn);
            EXPECT_EQ(partials.back(), text);
            if (broken && row.readsOn) {
                EXPECT_TRUE(logger.contains("ms] Request failed after partial response"));
            }
        }
    }
}

} // namespace
