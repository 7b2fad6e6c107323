// The Gemini adapter: its URL template, and requests against the loopback server replaying
// recorded bodies. The key travels in the URL, so no URL may reach a log line or an error text.
#include "DezodiduvOdar/Adapters/GeminiAdapter.h"

#include "Platform/Http/FakeHttpTransport.h"
#include "Support/AdapterTestSupport.h"
#include "Support/LoopbackServer.h"
#include "Support/RecordingLogger.h"
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace DezodiduvOdar;
using TestSupport::LoopbackResponse;
using Json = nlohmann::json;

namespace {

const std::string apiKey = "AIzaSyD-test+key/with=odd&chars";
const std::string encodedKey = "AIzaSyD-test%2Bkey%2Fwith%3Dodd%26chars";

class GeminiAdapterTest : public ::testing::Test {
protected:
    AIRequestResult send(const AIRequestContext& context, bool streaming, std::string endpointTemplate = "") {
        if (endpointTemplate.empty()) {
            endpointTemplate = server.url("/v1beta/models/{model}:generateContent");
        }
        return GeminiAdapter("google", endpointTemplate)
            .send(client, context, streaming ? onPartial : PartialResponseHandler(), {});
    }

    AIClientError failure(const AIRequestContext& context, bool streaming,
                          std::string endpointTemplate = "") {
        return TestSupport::clientErrorOf([&] { send(context, streaming, std::move(endpointTemplate)); });
    }

    TestSupport::LoopbackServer server;
    TestSupport::RecordingLogger logger;
    AIClient client{logger};
    AIRequestContext context = TestSupport::requestContext("gemini-2.5-flash", apiKey, "Say hi");
    std::vector<std::string> partials;
    PartialResponseHandler onPartial = [this](std::string_view text) { partials.emplace_back(text); };
};

TEST(GeminiURLTest, FillsTheTemplateAndPutsTheKeyLast) {
    struct Case {
        const char* endpointTemplate;
        bool streaming;
        std::optional<std::string> url;
    };
    const std::string base = "https://generativelanguage.googleapis.com/v1beta/models/";
    const Case cases[] = {
        {"https://generativelanguage.googleapis.com/v1beta/models/{model}:generateContent", false,
         base + "gemini-2.5-flash:generateContent?key=K"},
        {"https://generativelanguage.googleapis.com/v1beta/models/{model}:generateContent", true,
         base + "gemini-2.5-flash:streamGenerateContent?alt=sse&key=K"},
        {"https://generativelanguage.googleapis.com/v1beta/models/"
         "{model}:generateContent?key=old&x=1&alt=json",
         true, base + "gemini-2.5-flash:streamGenerateContent?x=1&alt=sse&key=K"},
        {"https://generativelanguage.googleapis.com/v1beta/models/"
         "{model}:generateContent?KEY=a&Alt=b&k%65y=c",
         false, base + "gemini-2.5-flash:generateContent?KEY=a&Alt=b&key=K"},
        {"https://generativelanguage.googleapis.com/v1beta/models/fixed:streamGenerateContent", false,
         base + "fixed:streamGenerateContent?key=K"},
        {"https://h.example/{model}/{model}:generateContent#frag", false,
         "https://h.example/gemini-2.5-flash/gemini-2.5-flash:generateContent?key=K#frag"},
        {"not a url/{model}", false, std::nullopt},
        {"generateContent", false, std::nullopt},
        {"", true, std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.endpointTemplate);
        EXPECT_EQ(GeminiAdapter::makeURL(row.endpointTemplate, "gemini-2.5-flash", "K", row.streaming),
                  row.url);
    }
    EXPECT_EQ(GeminiAdapter::makeURL("https://h/{model}:generateContent", "a model", "K", false),
              std::nullopt)
        << "a model id that cannot stand in a URL";
    EXPECT_EQ(GeminiAdapter::makeURL("https://h/m:generateContent", "m", apiKey, false),
              "https://h/m:generateContent?key=" + encodedKey);
}

TEST_F(GeminiAdapterTest, BuildsThePlainAndTheStreamedRequest) {
    for (bool streaming : {false, true}) {
        for (bool withImage : {false, true}) {
            SCOPED_TRACE(std::string(streaming ? "streamed" : "plain") + (withImage ? " with image" : ""));
            server.enqueue(streaming ? LoopbackResponse::eventStream(
                                           TestSupport::providerFixture("gemini-stream-sse-thoughts.txt"))
                                     : LoopbackResponse::json(200, TestSupport::providerFixture(
                                                                       "gemini-generate-plain-200.txt")));
            context.selectedText = "Bonjour";
            context.imageData = withImage ? std::optional<Bytes>(Bytes{0xFF, 0xFE}) : std::nullopt;
            send(context, streaming);

            auto received = server.requests().back();
            EXPECT_EQ(received.target,
                      streaming
                          ? "/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse&key=" + encodedKey
                          : "/v1beta/models/gemini-2.5-flash:generateContent?key=" + encodedKey);
            std::vector<std::string> expectedHeaders{"Content-Type"};
            if (streaming) {
                expectedHeaders.push_back("Accept");
            }
            EXPECT_EQ(TestSupport::sentHeaderNames(received), expectedHeaders) << "no authentication field";

            auto prompts = AIClient::buildPrompts("Say hi", std::string("Bonjour"));
            Json parts = Json::array({{{"text", prompts.systemPrompt + "\n\n" + prompts.userPrompt}}});
            if (withImage) {
                parts.push_back({{"inline_data", {{"mime_type", "image/png"}, {"data", "//4="}}}});
            }
            EXPECT_EQ(TestSupport::jsonBody(received),
                      Json({{"contents", Json::array({{{"role", "user"}, {"parts", parts}}})}}));
        }
    }
}

TEST_F(GeminiAdapterTest, DecodesTheRecordedAnswers) {
    context.requestParameters = {
        {"generationConfig",
         JSONValue::Object{{"thinkingConfig", JSONValue::Object{{"thinkingBudget", 0}}}}}};
    server.enqueue(
        LoopbackResponse::json(200, TestSupport::providerFixture("gemini-generate-plain-200.txt")));
    auto plain = send(context, false);
    EXPECT_EQ(plain.outputText, "low");
    EXPECT_EQ(plain.usage, (AIUsage{9, 1, 20, true}));
    EXPECT_EQ(plain.stopReason, std::nullopt);
    EXPECT_EQ(TestSupport::jsonBody(server.requests().back())["generationConfig"],
              Json({{"thinkingConfig", {{"thinkingBudget", 0}}}}));

    server.enqueue(
        LoopbackResponse::eventStream(TestSupport::providerFixture("gemini-stream-sse-thoughts.txt"), 200));
    auto streamed = send(context, true);
    EXPECT_EQ(streamed.outputText.size(), 1156u);
    EXPECT_TRUE(streamed.outputText.starts_with("low!\n\nThe sky is blue"));
    EXPECT_EQ(streamed.usage, (AIUsage{20, 253, 260, true})) << "each count is the last one reported";
    EXPECT_FALSE(streamed.interrupted);
    EXPECT_EQ(partials.size(), 6u);
}

TEST_F(GeminiAdapterTest, ATemplateThatGivesNoURLSendsNothing) {
    EXPECT_EQ(failure(context, false, "not a url/{model}:generateContent").kind(),
              AIClientError::Kind::invalidResponse);
    EXPECT_EQ(failure(context, true, "https://h/{model}:generateContent?x=a b").kind(),
              AIClientError::Kind::invalidResponse);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(GeminiAdapterTest, ReadsOnlyTheFirstCandidate) {
    struct Case {
        const char* body;
        std::optional<std::string> text; // none: the error below
        AIClientError::Kind error = AIClientError::Kind::emptyResponse;
    };
    const Case cases[] = {
        {R"({"candidates":[{"content":{"parts":[{"text":" a"},{"inlineData":{}},{"text":"b "}]}},
             {"content":{"parts":[{"text":"second"}]}}]})",
         "ab"},
        {R"({"candidates":[]})", std::nullopt},
        {R"({"candidates":[{"content":{"parts":[{"thought":true}]}},{"content":{"parts":[{"text":"x"}]}}]})",
         std::nullopt},
        {R"({"promptFeedback":{"blockReason":"SAFETY"}})", std::nullopt, AIClientError::Kind::decodingFailed},
        {R"({"candidates":[{"finishReason":"SAFETY"}]})", std::nullopt, AIClientError::Kind::decodingFailed},
        {R"({"candidates":[{"content":{"role":"model"}}]})", std::nullopt,
         AIClientError::Kind::decodingFailed},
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

    server.enqueue(LoopbackResponse::json(
        200,
        R"({"candidates":[{"content":{"parts":[{"text":"a"}]}}],"usageMetadata":{"thoughtsTokenCount":0}})"));
    EXPECT_EQ(send(context, false).usage, (AIUsage{std::nullopt, std::nullopt, 0, false}));
}

TEST_F(GeminiAdapterTest, DecodesStreamChunks) {
    auto chunk =
        GeminiAdapter::decodeStreamingChunk(R"({"candidates":[{"content":{"parts":[{"text":" x "}]}}]})");
    EXPECT_EQ(chunk.kind, AIClient::StreamingEvent::Kind::update);
    EXPECT_EQ(chunk.textDelta, " x ") << "not trimmed";
    EXPECT_EQ(chunk.usage, AIUsage{}) << "a usage with no counts, which merges to nothing";

    auto usageOnly =
        GeminiAdapter::decodeStreamingChunk(R"({"candidates":[],"usageMetadata":{"promptTokenCount":3}})");
    EXPECT_EQ(usageOnly.textDelta, "");
    EXPECT_EQ(usageOnly.usage, (AIUsage{3, std::nullopt, std::nullopt, false}));
    EXPECT_FALSE(chunk.incomplete || usageOnly.incomplete);

    // Every end but "STOP" marks the answer cut short, in a chunk with text or without any, and
    // whether or not the rest of the chunk decodes.
    struct Case {
        const char* payload;
        std::string text;
        bool incomplete;
        bool ends = false; // the end of a whole answer
    };
    const Case cases[] = {
        {R"({"candidates":[{"content":{"parts":[{"text":"x"}]},"finishReason":"MAX_TOKENS"}]})", "x", true},
        {R"({"candidates":[{"content":{"role":"model"},"finishReason":"MAX_TOKENS"}]})", "", true},
        {R"({"candidates":[{"content":{"parts":[{"text":"x"}]},"finishReason":"SAFETY"}]})", "x", true},
        {R"({"candidates":[{"finishReason":"SAFETY"}],"usageMetadata":{"promptTokenCount":3}})", "", true},
        {R"({"candidates":[{"content":{"role":"model"},"finishReason":"RECITATION"}]})", "", true},
        {R"({"candidates":[{"content":{"parts":[{"text":"x"}]},"finishReason":"OTHER"}]})", "x", true},
        {R"({"candidates":[{"content":{"parts":[{"text":"x"}]},"finishReason":"MAX_TOKENS"}],
            "usageMetadata":{"candidatesTokenCount":"3"}})",
         "", true},
        {R"({"candidates":[{"content":{"parts":[{"text":"x"}]},"finishReason":"SAFETY"},{"index":1}]})", "",
         true},
        {R"({"candidates":[{"content":{"parts":[{"text":"x"}]},"finishReason":"STOP"}]})", "x", false, true},
        {R"({"candidates":[{"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":3}})", "", false,
         true},
        {R"({"candidates":[{"content":{"parts":[{"text":"x"}]},"finishReason":7}]})", "x", false},
        {R"({"candidates":[{"content":{"parts":[{"text":"x"}]},"finishReason":""}]})", "x", false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.payload);
        auto event = GeminiAdapter::decodeStreamingChunk(row.payload);
        EXPECT_EQ(event.kind, AIClient::StreamingEvent::Kind::update);
        EXPECT_EQ(event.textDelta, row.text);
        EXPECT_EQ(event.incomplete, row.incomplete);
        EXPECT_EQ(event.endsAnswer && !event.incomplete, row.ends);
    }

    // A whole end in a chunk whose text is lost does not count: the answer lacks that text.
    const char* lostEnd = R"({"candidates":[{"content":{"parts":[{"text":"x"}]},"finishReason":"STOP"}],)"
                          R"("usageMetadata":{"candidatesTokenCount":"3"}})";
    for (const char* skipped : {lostEnd, R"({"usageMetadata":{"promptTokenCount":3}})", "[DONE"}) {
        SCOPED_TRACE(skipped);
        EXPECT_ANY_THROW(GeminiAdapter::decodeStreamingChunk(skipped));
    }

    server.enqueue(LoopbackResponse::eventStream(
        "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"\"}]}}]}\r\n\r\n"));
    EXPECT_EQ(failure(context, true).kind(), AIClientError::Kind::emptyResponse);
}

TEST_F(GeminiAdapterTest, NoURLReachesALogLineOrAnErrorText) {
    // A transport whose failures name the URL, as some HTTP libraries' messages do.
    Platform::FakeHttpTransport transport;
    AIClient fakeClient(transport, logger);
    auto failing = [&](bool beforeHead) {
        Platform::FakeHttpResponse response;
        response.failBeforeHead = beforeHead;
        std::string url = *GeminiAdapter::makeURL("https://generativelanguage.googleapis.com/v1beta/models/"
                                                  "{model}:generateContent",
                                                  context.model, apiKey, !beforeHead);
        response.failure =
            Platform::HttpError(Platform::HttpError::Kind::connectionLost, 56,
                                "Connection lost while loading " + url + " (key " + apiKey + ")");
        return response;
    };
    for (bool streaming : {false, true}) {
        for (bool beforeHead : {true, false}) {
            SCOPED_TRACE(std::string(streaming ? "streamed" : "plain") +
                         (beforeHead ? ", before the head" : ""));
            transport.enqueue(failing(beforeHead));
            try {
                GeminiAdapter(
                    "google",
                    "https://generativelanguage.googleapis.com/v1beta/models/{model}:generateContent")
                    .send(fakeClient, context, streaming ? onPartial : PartialResponseHandler(), {});
                FAIL();
            } catch (const Platform::HttpError& error) {
                std::string text = error.what();
                EXPECT_EQ(error.kind(), Platform::HttpError::Kind::connectionLost);
                EXPECT_EQ(text.find(encodedKey), std::string::npos) << text;
                EXPECT_EQ(text.find(apiKey), std::string::npos) << text;
                EXPECT_NE(text.find("https://generativelanguage.googleapis.com/v1beta/models/"),
                          std::string::npos)
                    << "the host and path stay: " << text;
            }
        }
    }
    EXPECT_TRUE(logger.contains("Request failed before usable output: Connection lost while loading"));

    // And the real streams' phase lines.
    server.enqueue(
        LoopbackResponse::eventStream(TestSupport::providerFixture("gemini-stream-sse-thoughts.txt")));
    send(context, true);
    ASSERT_FALSE(logger.lines().empty());
    for (const auto& line : logger.lines()) {
        EXPECT_EQ(line.find(encodedKey), std::string::npos) << line;
        EXPECT_EQ(line.find(apiKey), std::string::npos) << line;
        EXPECT_EQ(line.find("?"), std::string::npos) << line;
    }
}

} // namespace
