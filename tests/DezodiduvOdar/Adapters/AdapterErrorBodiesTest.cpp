#include "DezodiduvOdar/AIClient.h"
#include "DezodiduvOdar/Adapters/AnthropicMessagesAdapter.h"
#include "DezodiduvOdar/Adapters/GeminiAdapter.h"
#include "DezodiduvOdar/Adapters/OpenAIChatAdapter.h"
#include "Support/AdapterTestSupport.h"
#include "Support/LoopbackServer.h"
#include "Support/RecordingLogger.h"
#include "Support/TestEnvironment.h"

#include <cctype>
#include <functional>
#include <gtest/gtest.h>

using namespace DezodiduvOdar;
using TestSupport::LoopbackResponse;
using Json = nlohmann::json;

namespace {

// A recorded error body of one provider, answered with its status to a plain request.
struct ErrorBodyCase {
    std::string fixture;
    int status;
    // Sends a plain request of the adapter to the server.
    std::function<void(AIClient&, const TestSupport::LoopbackServer&, const AIRequestContext&)> send;
};

void chatAdapter(AIClient& client, const TestSupport::LoopbackServer& server,
                 const AIRequestContext& context) {
    OpenAIChatAdapter("openai", *URL::parse(server.url("/v1/chat/completions")))
        .send(client, context, {}, {});
}

void anthropicAdapter(AIClient& client, const TestSupport::LoopbackServer& server,
                      const AIRequestContext& context) {
    AnthropicMessagesAdapter("anthropic", *URL::parse(server.url("/v1/messages")))
        .send(client, context, {}, {});
}

void geminiAdapter(AIClient& client, const TestSupport::LoopbackServer& server,
                   const AIRequestContext& context) {
    GeminiAdapter("google", server.url("/v1beta/models/{model}:generateContent"))
        .send(client, context, {}, {});
}

void PrintTo(const ErrorBodyCase& row, std::ostream* out) {
    *out << row.fixture;
}

class AdapterErrorBodiesTest : public ::testing::TestWithParam<ErrorBodyCase> {};

TEST_P(AdapterErrorBodiesTest, TheServersMessageReachesTheStatusLine) {
    const ErrorBodyCase& row = GetParam();
    TestSupport::LoopbackServer server;
    TestSupport::RecordingLogger logger;
    AIClient client{logger};
    // Characters that a URL query escapes: neither form may reach an error text.
    const std::string apiKey = "AIzaSyD-test+key/with=odd&chars";
    const std::string encodedKey = "AIzaSyD-test%2Bkey%2Fwith%3Dodd%26chars";
    const std::string body = TestSupport::providerFixture(row.fixture);
    server.enqueue(LoopbackResponse::json(row.status, body));

    auto error = TestSupport::clientErrorOf(
        [&] { row.send(client, server, TestSupport::requestContext("a-model", apiKey, "Say hi")); });
    EXPECT_EQ(error.kind(), AIClientError::Kind::requestFailed);
    EXPECT_EQ(error.statusCode(), row.status);
    EXPECT_EQ(error.userFacingMessage(), Json::parse(body)["error"]["message"].get<std::string>());
    EXPECT_EQ(error.description().find(apiKey), std::string::npos);
    EXPECT_EQ(error.description().find(encodedKey), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    RecordedBodies, AdapterErrorBodiesTest,
    ::testing::Values(ErrorBodyCase{"openai-chat-error-401-invalid-key.txt", 401, chatAdapter},
                      ErrorBodyCase{"openai-chat-error-404-model-not-found.txt", 404, chatAdapter},
                      ErrorBodyCase{"openai-chat-error-429-rate-limit.txt", 429, chatAdapter},
                      ErrorBodyCase{"anthropic-error-400-invalid-request.txt", 400, anthropicAdapter},
                      ErrorBodyCase{"anthropic-error-401-invalid-key.txt", 401, anthropicAdapter},
                      ErrorBodyCase{"anthropic-error-404-model-not-found.txt", 404, anthropicAdapter},
                      ErrorBodyCase{"anthropic-error-429-rate-limit.txt", 429, anthropicAdapter},
                      ErrorBodyCase{"gemini-error-400-invalid-key.txt", 400, geminiAdapter},
                      ErrorBodyCase{"gemini-error-404-model-not-found.txt", 404, geminiAdapter},
                      ErrorBodyCase{"gemini-error-429-resource-exhausted.txt", 429, geminiAdapter}),
    [](const ::testing::TestParamInfo<ErrorBodyCase>& info) {
        std::string name = info.param.fixture.substr(0, info.param.fixture.find(".txt"));
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) {
                c = '_';
            }
        }
        return name;
    });

} // namespace
