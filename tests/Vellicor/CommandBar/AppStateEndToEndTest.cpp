// The command-bar state with the real AI client: libcurl, the OpenAI Chat Completions adapter and
// the loopback server replaying recorded bodies.
#include "DezodiduvOdar/AIClient.h"
#include "DezodiduvOdar/AIProviderRegistry.h"
#include "DezodiduvOdar/SharedModelCatalogStore.h"
#include "Support/AdapterTestSupport.h"
#include "Support/LoopbackServer.h"
#include "Support/TestEnvironment.h"
#include "Vellicor/CommandBar/AppStateHarness.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>

using namespace Vellicor;
using namespace TestSupport;
using DezodiduvOdar::SharedModelCatalogStore;
using Json = nlohmann::json;

namespace {

std::string trimmed(const std::string& text) {
    auto begin = text.find_first_not_of(" \n\t\r");
    auto end = text.find_last_not_of(" \n\t\r");
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

// The answer a Chat Completions event stream carries: its content deltas joined.
std::string streamedContent(const std::string& body) {
    std::istringstream lines(body);
    std::string line;
    std::string content;
    while (std::getline(lines, line)) {
        if (line.rfind("data: {", 0) != 0) {
            continue;
        }
        Json chunk = Json::parse(line.substr(6));
        if (!chunk["choices"].empty() && chunk["choices"][0]["delta"].contains("content") &&
            chunk["choices"][0]["delta"]["content"].is_string()) {
            content += chunk["choices"][0]["delta"]["content"].get<std::string>();
        }
    }
    return trimmed(content);
}

class AppStateEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeCatalog();
        auto dependencies = harness.dependencies();
        dependencies.sendRequest =
            AppState::clientRequestSender(std::make_shared<DezodiduvOdar::AIClient>(clientLogger));
        harness.makeState(std::move(dependencies));
    }
    void TearDown() override { SharedModelCatalogStore::shared().configure(shippedCatalogPath()); }

    // Every provider at the loopback server with one model, "plain".
    void writeCatalog() { writeCatalog(server); }
    void writeCatalog(const LoopbackServer& at) {
        Json providers = Json::array();
        for (const auto& provider : DezodiduvOdar::AIProviderRegistry::builtInProviders()) {
            const std::string id = provider->id();
            providers.push_back({
                {"id", id},
                {"endpoint",
                 at.url("/" + id + (id == "google" ? "/models/{model}:generateContent" : "/endpoint"))},
                {"apiKeyDocsURL", "https://example.com/keys"},
                {"defaultModel", "plain"},
                {"models", Json::array({{{"id", "plain"}}})},
            });
        }
        SharedModelCatalogStore::shared().configure(
            directory.write("model-catalog.json", Json({{"providers", providers}}).dump()));
    }

    TemporaryDirectory directory;
    LoopbackServer server;
    RecordingLogger clientLogger;
    AppStateHarness harness;
};

TEST_F(AppStateEndToEndTest, AShownAnswerStreamsIntoThePanel) {
    const std::string body = providerFixture("openai-chat-stream-include-usage.txt");
    server.enqueue(LoopbackResponse::eventStream(body, 256));
    harness.openWithSelection(textContext("the text to summarise"));
    harness.type("summarise");

    harness.state->submit(SubmitAction::showOutput);
    ASSERT_TRUE(harness.waitUntilIdle());

    EXPECT_EQ(harness.state->responseText().toStdString(), streamedContent(body));
    EXPECT_EQ(harness.state->statusMessage(), "");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/openai/endpoint");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-test");
    Json sent = jsonBody(requests[0]);
    EXPECT_EQ(sent["model"], "plain");
    EXPECT_EQ(sent["stream"], true);
    EXPECT_NE(sent.dump().find("the text to summarise"), std::string::npos);
    auto succeeded = harness.onlySignal("Query.succeeded");
    EXPECT_EQ(succeeded.at("providerID"), "openai");
    EXPECT_EQ(succeeded.at("action"), "show_output");
}

TEST_F(AppStateEndToEndTest, AReplaceAnswerIsWrittenOverTheSelection) {
    const std::string body = providerFixture("openai-chat-plain-200.txt");
    server.enqueue(LoopbackResponse::json(200, body));
    harness.openWithSelection(textContext("themes of old science fiction"));
    harness.type("expand");

    harness.state->submit(SubmitAction::replaceSelection);
    ASSERT_TRUE(processEventsUntil([&] { return harness.closeRequests == 1; }));

    ASSERT_EQ(harness.replacer->replacements.size(), 1u);
    EXPECT_EQ(harness.replacer->replacements[0].first.selectedText, "themes of old science fiction");
    EXPECT_EQ(harness.replacer->replacements[0].second,
              trimmed(Json::parse(body)["choices"][0]["message"]["content"].get<std::string>()));
    EXPECT_FALSE(jsonBody(server.requests().at(0)).value("stream", false)); // a plain request
    EXPECT_EQ(harness.onlySignal("Selection.replaceDispatched").at("reusedExistingResponse"), "false");
}

// A stream cut off after some text: the client marks the answer interrupted and the panel keeps
// it as incomplete; Ctrl+Return asks again instead of writing it over the selection.
TEST_F(AppStateEndToEndTest, AStreamCutOffStaysIncomplete) {
    server.enqueue(LoopbackResponse(200)
                       .header("Content-Type", "text/event-stream")
                       .framing(LoopbackResponse::Framing::chunked)
                       .body("data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Half an\"}}]}\n\n")
                       .body("data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\" answer\"}}]}\n\n")
                       .ending(LoopbackResponse::Ending::drop));
    server.enqueue(LoopbackResponse::json(200, providerFixture("openai-chat-plain-200.txt")));
    harness.openWithSelection(textContext("source text"));
    harness.type("rewrite");

    harness.state->submit(SubmitAction::showOutput);
    ASSERT_TRUE(harness.waitUntilIdle());
    EXPECT_EQ(harness.state->responseText(), "Half an answer");
    EXPECT_EQ(harness.state->statusMessage(), "Response interrupted; content may be incomplete.");
    EXPECT_EQ(harness.onlySignal("Query.failed").at("errorCategory"), "interrupted");

    harness.state->submitFromCommandReplaceShortcut();
    ASSERT_TRUE(processEventsUntil([&] { return harness.closeRequests == 1; }));
    EXPECT_EQ(server.requests().size(), 2u);
    ASSERT_EQ(harness.replacer->replacements.size(), 1u);
    EXPECT_NE(harness.replacer->replacements[0].second, "Half an answer");
}

// An answer the provider cut off at its output-token limit is no rewrite of the user's text: the
// replace request keeps it on screen as interrupted and a failed query, and Ctrl+Return asks
// again instead of writing it over the selection.
TEST_F(AppStateEndToEndTest, ATruncatedReplaceIsNotWrittenOverTheSelection) {
    struct Case {
        std::string providerID;
        std::string keyAccount;
        std::string fixture;
        std::string finished; // the end of the recorded answer
        std::string truncated;
        std::function<std::string(const Json&)> text; // the answer text of the body
    };
    const Case cases[] = {
        {"openai", "openai_api_key", "openai-chat-plain-200.txt", R"("finish_reason": "stop")",
         R"("finish_reason": "length")",
         [](const Json& body) { return body["choices"][0]["message"]["content"].get<std::string>(); }},
        {"anthropic", "anthropic_api_key", "anthropic-messages-plain-200.txt", R"("stop_reason":"end_turn")",
         R"("stop_reason":"max_tokens")",
         [](const Json& body) { return body["content"][0]["text"].get<std::string>(); }},
        {"google", "google_api_key", "gemini-generate-plain-200.txt", R"("finishReason": "STOP")",
         R"("finishReason": "MAX_TOKENS")",
         [](const Json& body) {
             return body["candidates"][0]["content"]["parts"][0]["text"].get<std::string>();
         }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.providerID);
        LoopbackServer rowServer; // each row's answers of its own, whatever an earlier row left queued
        AppStateHarness local;
        writeCatalog(rowServer); // the harness went back to the shipped catalog
        auto dependencies = local.dependencies();
        dependencies.sendRequest =
            AppState::clientRequestSender(std::make_shared<DezodiduvOdar::AIClient>(clientLogger));
        local.makeState(std::move(dependencies));
        local.settings.putSecret(row.keyAccount, "test-key");
        local.settings.defaults->setString(SettingsKeys::currentProvider, row.providerID);

        const std::string finishedBody = providerFixture(row.fixture);
        std::string truncatedBody = finishedBody;
        std::size_t at = truncatedBody.find(row.finished);
        ASSERT_NE(at, std::string::npos);
        truncatedBody.replace(at, row.finished.size(), row.truncated);
        const std::string cutText = trimmed(row.text(Json::parse(truncatedBody)));
        rowServer.enqueue(LoopbackResponse::json(200, truncatedBody));
        rowServer.enqueue(LoopbackResponse::json(200, finishedBody));

        local.openWithSelection(textContext("the user's own text"));
        local.type("rewrite");
        local.state->submit(SubmitAction::replaceSelection);
        ASSERT_TRUE(local.waitUntilIdle());
        EXPECT_TRUE(local.replacer->replacements.empty());
        EXPECT_EQ(local.closeRequests, 0);
        EXPECT_EQ(local.state->responseText().toStdString(), cutText);
        EXPECT_EQ(local.state->statusMessage(), "Response interrupted; content may be incomplete.");
        EXPECT_EQ(local.onlySignal("Query.failed")["errorCategory"], "interrupted");
        EXPECT_EQ(local.count("Query.succeeded"), 0u);

        // Ctrl+Return does not take the cut-off text: it asks again and writes the whole answer.
        local.state->submitFromCommandReplaceShortcut();
        ASSERT_TRUE(processEventsUntil([&] { return local.closeRequests == 1; }));
        EXPECT_EQ(rowServer.requests().size(), 2u);
        ASSERT_EQ(local.replacer->replacements.size(), 1u);
        EXPECT_EQ(local.replacer->replacements[0].first.selectedText, "the user's own text");
        EXPECT_EQ(local.replacer->replacements[0].second, trimmed(row.text(Json::parse(finishedBody))));
    }
}

// Connections that break, through libcurl: the status line says so in plain words, for the plain
// request of a replacement (the body cut short) and a streamed one cut before any text, and for a
// server that is not there; the log keeps libcurl's own words.
TEST_F(AppStateEndToEndTest, ABrokenConnectionIsToldInPlainWords) {
    struct Case {
        const char* name;
        SubmitAction action;
        std::optional<LoopbackResponse> response; // none: nothing listens at the address
        std::string status;
        std::string logged; // a fragment of libcurl's text
    };
    const Case cases[] = {
        {"plain body cut short", SubmitAction::replaceSelection,
         LoopbackResponse::json(200, providerFixture("openai-chat-plain-200.txt"))
             .ending(LoopbackResponse::Ending::drop),
         "The connection closed before the answer was complete.", "transfer closed with 1 bytes remaining"},
        {"stream cut before any text", SubmitAction::showOutput,
         LoopbackResponse(200)
             .header("Content-Type", "text/event-stream")
             .framing(LoopbackResponse::Framing::chunked)
             .body(": keep-alive\n\n")
             .ending(LoopbackResponse::Ending::drop),
         "The connection closed before the answer was complete.", "transfer closed"},
        {"nobody listening", SubmitAction::showOutput, std::nullopt, "Could not connect to the server.",
         "connect"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        AppStateHarness local;
        std::optional<LoopbackServer> rowServer(std::in_place);
        writeCatalog(*rowServer); // the harness went back to the shipped catalog
        if (row.response) {
            rowServer->enqueue(*row.response);
        } else {
            rowServer.reset(); // its port is closed now
        }
        auto dependencies = local.dependencies();
        dependencies.sendRequest =
            AppState::clientRequestSender(std::make_shared<DezodiduvOdar::AIClient>(clientLogger));
        local.makeState(std::move(dependencies));

        local.openWithSelection(textContext("the user's own text"));
        local.type("rewrite");
        local.state->submit(row.action);
        ASSERT_TRUE(local.waitUntilIdle());
        EXPECT_EQ(local.state->statusMessage().toStdString(), row.status);
        const std::string logged = local.logger.lines().back();
        EXPECT_EQ(logged.rfind("ERROR Request failed. (", 0), 0u) << logged;
        EXPECT_NE(logged.find(row.logged), std::string::npos) << logged;
        EXPECT_TRUE(local.replacer->replacements.empty());
    }
}

} // namespace
