// The request entry end to end: the shared registry and catalog, each provider's adapter,
// libcurl and the loopback server replaying recorded bodies.
#include "DezodiduvOdar/AIClient.h"
#include "DezodiduvOdar/AIProviderRegistry.h"
#include "DezodiduvOdar/SharedModelCatalogStore.h"
#include "Platform/Http/FakeHttpTransport.h"
#include "Support/AdapterTestSupport.h"
#include "Support/LoopbackServer.h"
#include "Support/RecordingLogger.h"
#include "Support/TestEnvironment.h"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace DezodiduvOdar;
using TestSupport::LoopbackResponse;
using Json = nlohmann::json;

namespace {

// Copied once into strings so tests can build selections by concatenation.
const std::string refusal(AIClient::refusalTestString);
const std::string defused(AIClient::defusedRefusalTestString);

// SetUp points every built-in provider at this test's loopback server. TearDown restores the
// shipped catalog, because the store is shared by the whole process and would otherwise keep
// pointing at this fixture's server and temporary file.
class AIClientRequestEntryTest : public ::testing::Test {
protected:
    void SetUp() override { writeCatalog(); }
    void TearDown() override {
        SharedModelCatalogStore::shared().configure(TestSupport::shippedCatalogPath());
    }

    // Every provider at the loopback server, each with a model without thinking levels ("plain")
    // and one offering off and low, low by default ("thinker").
    void writeCatalog(const std::string& endpointPrefix = "") {
        // Each endpoint is the server's url plus the optional prefix, the provider id and
        // /endpoint. The google id instead takes a path with a {model} placeholder, which the
        // first test shows filled with the model name.
        Json providers = Json::array();
        for (const auto& provider : AIProviderRegistry::builtInProviders()) {
            const std::string id = provider->id();
            Json thinkingParams;
            for (const char* level : {"off", "low", "medium", "high"}) {
                // Every level maps to a reasoning_effort equal to its own name, so the request
                // body shows which level was resolved.
                thinkingParams[level] = {{"reasoning_effort", level}};
            }
            providers.push_back({
                {"id", id},
                {"endpoint", server.url("/" + endpointPrefix + id +
                                        (id == "google" ? "/models/{model}:generateContent" : "/endpoint"))},
                {"apiKeyDocsURL", "https://example.com/keys"},
                {"defaultModel", "plain"},
                {"thinkingParams", thinkingParams},
                {"models", Json::array({{{"id", "plain"}},
                                        {{"id", "thinker"},
                                         {"thinking", {{"default", "low"}, {"levels", {"low", "off"}}}}}})},
            });
        }
        // The moved-endpoint test relies on reconfiguring with the newly written file.
        SharedModelCatalogStore::shared().configure(
            directory.write("model-catalog.json", Json({{"providers", providers}}).dump()));
    }

    AIRequestResult send(const std::string& providerID, const std::string& model,
                         std::optional<ThinkingLevel> level, bool streaming,
                         std::optional<std::string> selectedText = std::nullopt,
                         const std::string& instruction = "Say hi") {
        // Without streaming, an empty handler is passed, so only the streaming rows ask for
        // partial text; the key is always "the-key".
        return client.sendDetailedRequest(providerID, requestID, model, "the-key", instruction,
                                          std::move(selectedText), std::nullopt, level,
                                          streaming ? onPartial : PartialResponseHandler());
    }

    TestSupport::TemporaryDirectory directory;
    TestSupport::LoopbackServer server;
    TestSupport::RecordingLogger logger;
    AIClient client{logger};
    Uuid requestID = Uuid::generate();
    // Installed for the fixture's lifetime; the first test counts how often it is asked.
    std::shared_ptr<TestSupport::FakeCredentialProvider> credentials =
        std::make_shared<TestSupport::FakeCredentialProvider>(
            OpenAIProPlusCredentials{"account-token", "acc"});
    TestSupport::ScopedCredentialProvider installed{credentials};
    std::vector<std::string> partials;
    PartialResponseHandler onPartial = [this](std::string_view text) { partials.emplace_back(text); };
};

TEST_F(AIClientRequestEntryTest, EveryProviderAnswersThroughItsOwnWireFormat) {
    struct Case {
        const char* providerID;
        bool streaming;
        LoopbackResponse response;
        std::string target;
        std::string output;
        AIUsage usage;
    };
    const std::string chatStream = TestSupport::providerFixture("openai-chat-stream-include-usage.txt");
    const std::string chatPlain = TestSupport::providerFixture("openai-chat-plain-200.txt");
    // Each row sends the model thinker with no level, so the catalog's default, low, must reach
    // both the body and the log line; an empty output is not compared.
    Case cases[] = {
        {"openai-pro-plus",
         false,
         LoopbackResponse::eventStream(TestSupport::providerFixture("openai-responses-stream-text.txt")),
         "/openai-pro-plus/endpoint",
         "Hello! How can I assist you today?",
         {11, 10, 0, false}},
        {"openai",
         false,
         LoopbackResponse::json(200, chatPlain),
         "/openai/endpoint",
         "",
         {34, 863, 128, true}},
        {"anthropic",
         true,
         LoopbackResponse::eventStream(TestSupport::providerFixture("anthropic-messages-stream-text.txt")),
         "/anthropic/endpoint",
         "[12345,67890]",
         {135, 10, std::nullopt, false}},
        {"google",
         false,
         LoopbackResponse::json(200, TestSupport::providerFixture("gemini-generate-plain-200.txt")),
         "/google/models/thinker:generateContent?key=the-key",
         "low",
         {9, 1, 20, true}},
        {"xai", true, LoopbackResponse::eventStream(chatStream), "/xai/endpoint", "", {22, 712, 0, false}},
        {"openrouter",
         false,
         LoopbackResponse::json(200, chatPlain),
         "/openrouter/endpoint",
         "",
         {34, 863, 128, true}},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.providerID);
        server.enqueue(std::move(row.response));
        // Cleared for each row so that the front line belongs to this row's request.
        logger.clear();
        auto result = send(row.providerID, "thinker", std::nullopt, row.streaming);
        if (!row.output.empty()) {
            EXPECT_EQ(result.outputText, row.output);
        }
        EXPECT_EQ(result.usage, row.usage);
        EXPECT_FALSE(result.interrupted);

        // back() is the request this row just made.
        auto received = server.requests().back();
        EXPECT_EQ(received.target, row.target);
        EXPECT_EQ(TestSupport::jsonBody(received)["reasoning_effort"], "low")
            << "the default level's parameters";
        ASSERT_FALSE(logger.lines().empty());
        EXPECT_EQ(logger.lines().front(), std::string("INFO LLM request [provider=") + row.providerID +
                                              " model=thinker] thinking=low");
        // Only the openrouter row must carry the referrer and title headers, and every other
        // provider must send neither.
        bool openRouter = std::string(row.providerID) == "openrouter";
        EXPECT_EQ(received.header("HTTP-Referer"),
                  openRouter ? std::optional<std::string>("com.vellicor") : std::nullopt);
        EXPECT_EQ(received.header("X-Title"),
                  openRouter ? std::optional<std::string>("Vellicor") : std::nullopt);
    }
    // Row zero's provider authenticates with the installed account token and carries the request
    // id in lowercase as session_id, and credentials were fetched only once over all six rows.
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer account-token");
    EXPECT_EQ(server.requests()[0].header("session_id"), requestID.lowercaseString());
    EXPECT_EQ(credentials->calls(), 1);
}

TEST_F(AIClientRequestEntryTest, TheEndpointIsReadFromTheCatalogAtEveryRequest) {
    // One fixed answer serves every request, so the test can send any number of them without
    // queueing.
    server.setResponder([](const TestSupport::RecordedRequest&) {
        return LoopbackResponse::json(200, R"({"choices":[{"message":{"content":"ok"}}]})");
    });
    send("openai", "plain", std::nullopt, false);
    // The catalog is rewritten between the two sends, so the second send must read it again.
    writeCatalog("moved/");
    send("openai", "plain", std::nullopt, false);
    EXPECT_EQ(server.requests()[0].target, "/openai/endpoint");
    EXPECT_EQ(server.requests()[1].target, "/moved/openai/endpoint");
}

TEST_F(AIClientRequestEntryTest, ResolvesTheThinkingLevelAndLogsIt) {
    server.setResponder([](const TestSupport::RecordedRequest&) {
        return LoopbackResponse::json(200, R"({"choices":[{"message":{"content":"ok"}}]})");
    });
    struct Case {
        const char* model;
        std::optional<ThinkingLevel> level;
        std::optional<std::string> resolved; // none: no parameters and no line
    };
    // medium is not among thinker's levels, so the catalog default, low, is used. plain offers no
    // levels, so even high adds no parameter and no log line, just as for a model missing from the
    // catalog.
    const Case cases[] = {
        {"thinker", std::nullopt, "low"},
        {"thinker", ThinkingLevel::medium, "low"},
        {"thinker", ThinkingLevel::off, "off"},
        {"thinker", ThinkingLevel::low, "low"},
        {"plain", ThinkingLevel::high, std::nullopt},
        {"unlisted-model", std::nullopt, std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.model);
        logger.clear();
        // sendRequest returns only the answer text, here the fixed "ok".
        EXPECT_EQ(client.sendRequest("openai", requestID, row.model, "k", "Say hi", std::nullopt,
                                     std::nullopt, row.level),
                  "ok");
        Json body = TestSupport::jsonBody(server.requests().back());
        if (row.resolved) {
            EXPECT_EQ(body["reasoning_effort"], *row.resolved);
            EXPECT_EQ(logger.lines(),
                      std::vector<std::string>{"INFO LLM request [provider=openai model=" +
                                               std::string(row.model) + "] thinking=" + *row.resolved});
        } else {
            EXPECT_FALSE(body.contains("reasoning_effort"));
            EXPECT_TRUE(logger.lines().empty());
        }
    }
}

TEST_F(AIClientRequestEntryTest, DefusesTheRefusalTestStringInTheSelectionOnly) {
    server.setResponder([](const TestSupport::RecordedRequest&) {
        return LoopbackResponse::json(200, R"({"choices":[{"message":{"content":"ok"}}]})");
    });
    // The two whole copies in the selection are replaced, the copy missing its first character
    // stays, and the copy in the instruction is left alone.
    send("openai", "plain", std::nullopt, false, "a " + refusal + " b " + refusal + " " + refusal.substr(1),
         "Check " + refusal);
    // messages[1] is the user message, and it must equal the prompt built from the instruction and
    // the already defused selection.
    std::string user = TestSupport::jsonBody(server.requests().back())["messages"][1]["content"];
    EXPECT_EQ(user, AIClient::buildPrompts("Check " + refusal,
                                           "a " + defused + " b " + defused + " " + refusal.substr(1))
                        .userPrompt);

    send("openai", "plain", std::nullopt, false, "nothing special");
    EXPECT_EQ(TestSupport::jsonBody(server.requests().back())["messages"][1]["content"],
              AIClient::buildPrompts("Say hi", std::string("nothing special")).userPrompt);
    // Copies that sit back to back are each replaced.
    EXPECT_EQ(AIClient::defusingRefusalTestString(refusal + refusal), defused + defused);
    EXPECT_EQ(AIClient::defusingRefusalTestString("anthropic_magic_string"), "anthropic_magic_string");
}

// Provider ids are matched exactly, so "OpenAI" is unknown, and the error comes before any log
// line or request.
TEST_F(AIClientRequestEntryTest, AnUnknownProviderFailsWithoutALogLine) {
    try {
        client.sendRequest("OpenAI", requestID, "thinker", "k", "Say hi", std::nullopt, std::nullopt,
                           std::nullopt);
        FAIL();
    } catch (const AIClientError& error) {
        EXPECT_EQ(error.kind(), AIClientError::Kind::unknownProvider);
        EXPECT_EQ(error.description(), "Unknown provider: OpenAI.");
        EXPECT_EQ(error.userFacingMessage(), "Unknown provider. Please update your Preferences.");
    }
    EXPECT_TRUE(logger.lines().empty());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AIClientRequestEntryTest, TheStopTokenReachesTheRequest) {
    // The server stays silent after one delta, so only the stop requested from inside the partial
    // handler itself can end the call.
    server.enqueue(
        LoopbackResponse::eventStream(
            "data: "
            "{\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"Hi\"}}\n\n")
            .stall());
    std::stop_source stop;
    PartialResponseHandler stopping = [&](std::string_view) { stop.request_stop(); };
    EXPECT_THROW(client.sendRequest("anthropic", requestID, "plain", "k", "Say hi", std::nullopt,
                                    std::nullopt, std::nullopt, stopping, stop.get_token()),
                 CancellationError);
    // The cancelled request closed its connection.
    EXPECT_TRUE(server.waitForClientDisconnects(1));
}

// In a process of its own, where the catalog was never configured: asking it anything would stop
// the process, so a clean exit shows that an unknown id never reaches the catalog.
TEST(AIClientRequestEntryDeathTest, AnUnknownProviderNeverAsksTheCatalog) {
    // The threadsafe style runs the child as a fresh execution of the test binary, so the child
    // inherits no other test's catalog configuration.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (SharedModelCatalogStore::shared().isConfigured()) {
                std::_Exit(2);
            }
            TestSupport::RecordingLogger logger;
            Platform::FakeHttpTransport transport;
            AIClient client(transport, logger);
            try {
                client.sendRequest("nope", Uuid::generate(), "m", "k", "i", std::nullopt, std::nullopt,
                                   ThinkingLevel::high);
            } catch (const AIClientError& error) {
                // _Exit ends the child at once without running destructors. 0 means the
                // unknown-provider error with no log line, 3 means any other error, and the 4
                // below means nothing was thrown.
                std::_Exit(
                    error.kind() == AIClientError::Kind::unknownProvider && logger.lines().empty() ? 0 : 3);
            }
            std::_Exit(4);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
