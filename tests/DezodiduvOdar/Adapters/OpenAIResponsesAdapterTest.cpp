// The Responses adapter of the ChatGPT-account provider against the loopback server.
#include "DezodiduvOdar/Adapters/OpenAIResponsesAdapter.h"

#include "DezodiduvOdar/SignIn/OpenAIProPlusAuthError.h"
#include "Support/AdapterTestSupport.h"
#include "Support/LoopbackServer.h"
#include "Support/RecordingLogger.h"
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace DezodiduvOdar;
using TestSupport::FakeCredentialProvider;
using TestSupport::LoopbackResponse;
using Json = nlohmann::json;

namespace {

using Kind = AIClient::StreamingEvent::Kind;

// The smallest complete stream: one "ok" delta, then response.completed with null usage. Tests
// that need only a successful request reuse it.
const char* shortAnswer = "event: response.output_text.delta\n"
                          "data: {\"type\":\"response.output_text.delta\",\"delta\":\"ok\"}\n\n"
                          "event: response.completed\n"
                          "data: {\"type\":\"response.completed\",\"response\":{\"usage\":null}}\n\n";

// credentials is declared before installed, so it is constructed first and can be installed for
// the fixture's lifetime. The adapter takes its token from the installed provider, not from the
// context.
class OpenAIResponsesAdapterTest : public ::testing::Test {
protected:
    // The Responses request always streams; withCallback only decides whether deltas are reported
    // to onPartial.
    AIRequestResult send(const AIRequestContext& context, bool withCallback) {
        return OpenAIResponsesAdapter("openai-pro-plus",
                                      *URL::parse(server.url("/backend-api/codex/responses")))
            .send(client, context, withCallback ? onPartial : PartialResponseHandler(), {});
    }

    AIClientError failure(const AIRequestContext& context) {
        return TestSupport::clientErrorOf([&] { send(context, true); });
    }

    std::shared_ptr<FakeCredentialProvider> credentials =
        std::make_shared<FakeCredentialProvider>(OpenAIProPlusCredentials{"access-token", "account-7"});
    TestSupport::ScopedCredentialProvider installed{credentials};
    TestSupport::LoopbackServer server;
    TestSupport::RecordingLogger logger;
    AIClient client{logger};
    // The apiKey argument is a marker; the tests expect the Authorization header to carry the
    // provider's token instead.
    AIRequestContext context = TestSupport::requestContext("gpt-5", "the-settings-marker", "Say hi");
    std::vector<std::string> partials;
    PartialResponseHandler onPartial = [this](std::string_view text) { partials.emplace_back(text); };
};

// Two passes run, without and with a callback. Each pass gets a new requestID, so the two session
// IDs can be compared at the end.
TEST_F(OpenAIResponsesAdapterTest, AlwaysStreamsWithTheAccountsCredentialsAndASessionID) {
    for (bool withCallback : {false, true}) {
        SCOPED_TRACE(withCallback ? "show" : "replace");
        server.enqueue(LoopbackResponse::eventStream(shortAnswer));
        context.requestID = Uuid::generate();
        EXPECT_EQ(send(context, withCallback).outputText, "ok");

        auto received = server.requests().back();
        EXPECT_EQ(received.target, "/backend-api/codex/responses");
        EXPECT_EQ(TestSupport::sentHeaderNames(received),
                  (std::vector<std::string>{"Authorization", "Content-Type", "Accept", "originator",
                                            "User-Agent", "session_id", "chatgpt-account-id"}));
        // The lowercase request ID serves as both the session_id header and the prompt_cache_key
        // in the body.
        const std::string sessionID = context.requestID.lowercaseString();
        EXPECT_EQ(received.header("Authorization"), "Bearer access-token") << "never the context's apiKey";
        EXPECT_EQ(received.header("Accept"), "text/event-stream");
        EXPECT_EQ(received.header("originator"), "vellicor");
        EXPECT_EQ(received.header("User-Agent"), "Vellicor/1");
        EXPECT_EQ(received.header("session_id"), sessionID);
        EXPECT_EQ(received.header("chatgpt-account-id"), "account-7");

        // With no selected text, the system prompt goes into "instructions" and the input's single
        // text part is the instruction itself.
        auto prompts = AIClient::buildPrompts("Say hi", std::nullopt);
        Json expected = {
            {"model", "gpt-5"},
            {"store", false},
            {"stream", true},
            {"instructions", prompts.systemPrompt},
            {"input",
             Json::array({{{"role", "user"},
                           {"content", Json::array({{{"type", "input_text"}, {"text", "Say hi"}}})}}})},
            {"text", {{"verbosity", "medium"}}},
            {"prompt_cache_key", sessionID},
            {"tool_choice", "auto"},
            {"parallel_tool_calls", true},
        };
        EXPECT_EQ(TestSupport::jsonBody(received), expected);
    }
    EXPECT_NE(server.requests()[0].header("session_id"), server.requests()[1].header("session_id"));
    // The provider is called once per request, so no credentials are kept between sends.
    EXPECT_EQ(credentials->calls(), 2) << "credentials are fetched for every request";
}

// The image becomes a second input part: a PNG data URL holding the base64 form of the five bytes.
// Object parameters merge one level deep, so "text" keeps the default verbosity and gains format;
// "reasoning", absent by default, is added.
TEST_F(OpenAIResponsesAdapterTest, SendsTheImageAsADataURLAndMergesParameters) {
    context.imageData = Bytes{1, 2, 3, 4, 5};
    context.requestParameters = {{"text", JSONValue::Object{{"format", "plain"}}},
                                 {"reasoning", JSONValue::Object{{"effort", "low"}}}};
    server.enqueue(LoopbackResponse::eventStream(shortAnswer));
    send(context, true);
    Json body = TestSupport::jsonBody(server.requests().back());
    EXPECT_EQ(body["input"][0]["content"][1],
              Json({{"type", "input_image"}, {"image_url", "data:image/png;base64,AQIDBAU="}}));
    EXPECT_EQ(body["text"], Json({{"verbosity", "medium"}, {"format", "plain"}}));
    EXPECT_EQ(body["reasoning"], Json({{"effort", "low"}}));

    // A caller value for a key the default already has replaces it inside the merged object.
    context.requestParameters = {{"text", JSONValue::Object{{"verbosity", "low"}}}};
    server.enqueue(LoopbackResponse::eventStream(shortAnswer));
    send(context, true);
    EXPECT_EQ(TestSupport::jsonBody(server.requests().back())["text"], Json({{"verbosity", "low"}}));
}

// A missing account ID and an empty one both leave out the chatgpt-account-id header.
TEST_F(OpenAIResponsesAdapterTest, AnAccountWithoutIDSendsNoAccountField) {
    for (std::optional<std::string> accountID :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        TestSupport::ScopedCredentialProvider withoutAccount(
            std::make_shared<FakeCredentialProvider>(OpenAIProPlusCredentials{"token", accountID}));
        server.enqueue(LoopbackResponse::eventStream(shortAnswer));
        send(context, true);
        EXPECT_EQ(server.requests().back().header("chatgpt-account-id"), std::nullopt);
    }
}

// No installed provider gives notConnected with the Settings message. A provider that throws
// refreshTokenRejected lets that error through unchanged. In both cases nothing reaches the
// server.
TEST_F(OpenAIResponsesAdapterTest, CredentialFailuresEndTheRequestBeforeAnythingIsSent) {
    {
        TestSupport::ScopedCredentialProvider none(nullptr);
        try {
            send(context, true);
            FAIL();
        } catch (const OpenAIProPlusAuthError& error) {
            EXPECT_EQ(error.kind(), OpenAIProPlusAuthError::Kind::notConnected);
            EXPECT_EQ(error.userFacingMessage(), "OpenAI Pro/Plus is not connected. Connect it in Settings.");
        }
    }
    {
        TestSupport::ScopedCredentialProvider rejecting(std::make_shared<FakeCredentialProvider>(
            std::make_exception_ptr(OpenAIProPlusAuthError::refreshTokenRejected(
                OpenAIProPlusRefreshTokenRejection::expired, "refresh_token_expired"))));
        try {
            send(context, false);
            FAIL();
        } catch (const OpenAIProPlusAuthError& error) {
            EXPECT_EQ(error.kind(), OpenAIProPlusAuthError::Kind::refreshTokenRejected);
        }
    }
    EXPECT_TRUE(server.requests().empty());
}

// A recorded stream of nine text deltas; its completed event gives a reasoning count of 0, so the
// flag stays false.
TEST_F(OpenAIResponsesAdapterTest, StreamsTheRecordedAnswer) {
    server.enqueue(
        LoopbackResponse::eventStream(TestSupport::providerFixture("openai-responses-stream-text.txt"), 97));
    auto result = send(context, true);
    EXPECT_EQ(result.outputText, "Hello! How can I assist you today?");
    EXPECT_EQ(result.usage, (AIUsage{11, 10, 0, false}));
    EXPECT_EQ(result.stopReason, std::nullopt);
    EXPECT_FALSE(result.interrupted);
    EXPECT_EQ(partials.size(), 9u);
    EXPECT_EQ(partials.front(), "Hello");
}

TEST_F(OpenAIResponsesAdapterTest, ServerErrorsInsideTheStreamReachTheStatusLine) {
    // Real servers nest the message under "error", then send "response.failed".
    server.enqueue(LoopbackResponse::eventStream(
        TestSupport::providerFixture("openai-responses-stream-error-nested.txt")));
    // The nested error message is surfaced as a requestFailed failure whose user-facing message is
    // the server's quota text.
    auto nested = failure(context);
    EXPECT_EQ(nested.kind(), AIClientError::Kind::requestFailed);
    EXPECT_TRUE(
        nested.userFacingMessage().starts_with("You exceeded your current quota, please check your plan"));

    // The documented flat form, after some text: the text so far, interrupted.
    server.enqueue(LoopbackResponse::eventStream(
        TestSupport::providerFixture("openai-responses-stream-error-documented.txt")));
    auto partial = send(context, true);
    EXPECT_EQ(partial.outputText, "Hello!");
    EXPECT_TRUE(partial.interrupted);

    // "response.failed" alone is a failure with its message.
    server.enqueue(LoopbackResponse::eventStream(
        "data: {\"type\":\"response.failed\",\"response\":{\"status\":\"failed\",\"error\":"
        "{\"code\":\"server_error\",\"message\":\"The model failed.\"}}}\n\n"));
    EXPECT_EQ(failure(context).userFacingMessage(), "The model failed.");
}

// response.incomplete ends reading: the later delta is dropped, and its reason becomes stopReason.
// Its usage is kept, and the result is interrupted even without a callback.
TEST_F(OpenAIResponsesAdapterTest, AnIncompleteResponseIsInterruptedNotComplete) {
    server.enqueue(LoopbackResponse::eventStream(
        "data: {\"type\":\"response.output_text.delta\",\"delta\":\"The first half\"}\n\n"
        "data: {\"type\":\"response.incomplete\",\"response\":{\"status\":\"incomplete\","
        "\"incomplete_details\":{\"reason\":\"max_output_tokens\"},\"usage\":{\"input_tokens\":4,\"output_"
        "tokens\":16}}}\n\n"
        "data: {\"type\":\"response.output_text.delta\",\"delta\":\" never read\"}\n\n"));
    auto result = send(context, false);
    EXPECT_EQ(result.outputText, "The first half");
    EXPECT_TRUE(result.interrupted);
    EXPECT_EQ(result.stopReason, "max_output_tokens");
    EXPECT_EQ(result.usage, (AIUsage{4, 16, std::nullopt, false}));
}

// Event table for decodeStreamingEvent. A delta must be a string, or the event is ignored. Failure
// messages come from a flat "message", from error.message, or from response.error.message, and are
// empty when none is present.
TEST_F(OpenAIResponsesAdapterTest, DecodesStreamEvents) {
    struct Case {
        const char* payload;
        Kind kind;
        std::string text; // the delta, or the failure's message
        std::optional<AIUsage> usage;
        bool incomplete = false;
    };
    // response.completed gives a default AIUsage when usage is missing and none when it is
    // unreadable. response.incomplete shares the completed kind but sets incomplete. An unknown
    // type, a missing type or a non-object is ignored.
    const Case cases[] = {
        {R"({"type":"response.output_text.delta","delta":"Hi"})", Kind::update, "Hi", std::nullopt},
        {R"({"type":"response.output_text.delta"})", Kind::ignore, "", std::nullopt},
        {R"({"type":"response.output_text.delta","delta":3})", Kind::ignore, "", std::nullopt},
        {R"({"type":"error","message":"flat"})", Kind::failure, "flat", std::nullopt},
        {R"({"type":"error","error":{"message":"nested"}})", Kind::failure, "nested", std::nullopt},
        {R"({"type":"error","code":"x"})", Kind::failure, "", std::nullopt},
        {R"({"type":"response.failed","response":{"error":{"message":"gone"}}})", Kind::failure, "gone",
         std::nullopt},
        {R"({"type":"response.failed"})", Kind::failure, "", std::nullopt},
        {R"({"type":"response.completed"})", Kind::completed, "", AIUsage{}},
        {R"({"type":"response.completed","response":{}})", Kind::completed, "", AIUsage{}},
        {R"({"type":"response.completed","response":{"usage":{"input_tokens":1,"output_tokens":2,
            "output_tokens_details":{"reasoning_tokens":3}}}})",
         Kind::completed, "", AIUsage{1, 2, 3, true}},
        // The answer's end even when its usage is unreadable.
        {R"({"type":"response.completed","response":{"usage":{"input_tokens":"1"}}})", Kind::completed, "",
         std::nullopt},
        {R"({"type":"response.incomplete","response":{"usage":{"input_tokens":"1"}}})", Kind::completed, "",
         std::nullopt, true},
        {R"({"type":"response.created","response":{}})", Kind::ignore, "", std::nullopt},
        {R"({"delta":"no type"})", Kind::ignore, "", std::nullopt},
        {R"([1])", Kind::ignore, "", std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.payload);
        auto event = OpenAIResponsesAdapter::decodeStreamingEvent(row.payload);
        EXPECT_EQ(event.kind, row.kind);
        EXPECT_EQ(row.kind == Kind::failure ? event.message : event.textDelta, row.text);
        EXPECT_EQ(event.usage, row.usage);
        EXPECT_EQ(event.incomplete, row.incomplete);
    }
    // Unlike the Chat decoder, this one throws only on text that is not JSON; any JSON value that
    // doesn't fit is ignored.
    EXPECT_ANY_THROW(OpenAIResponsesAdapter::decodeStreamingEvent("event: error"));
}

} // namespace
