/*
 * Sets up the installed application so that every provider points at the loopback server. It
 * stores an API key in the desktop's secret store under one fixed account and writes settings that
 * skip onboarding and select the openai provider. The destructor deletes that key again.
 * startAgent launches the application and waits for the shortcut log line. chatCompletion builds a
 * canned provider reply, and selectionSent pulls the selected text back out of a recorded request.
 */
#include "Support/ConfiguredAgent.h"

#include "DezodiduvOdar/Uuid.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Secrets/LibsecretSecretStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace TestSupport {

namespace {

constexpr const char* keyAccount = "openai_api_key";

} // namespace

// Members are built in their header order, so server already exists when app's catalog asks for
// its URL, and keychainLog_ exists before keychain_ takes it.
ConfiguredAgent::ConfiguredAgent(const std::string& keyPrefix)
    : app(InstalledApplication::loopbackCatalog(server.url(""))),
      apiKey(keyPrefix + DezodiduvOdar::Uuid::generate().lowercaseString()),
      keychain_("com.vellicor.Vellicor", keychainLog_, Platform::LibsecretSecretStore::shared()) {
    // The destructor removes this same account, so every test that builds the object leaves no key
    // behind.
    keychain_.save(keyAccount, apiKey);
    auto settings = app.settings();
    settings->setString("ai_provider_current", "openai");
    settings->setBool("did_complete_onboarding", true);
}

ConfiguredAgent::~ConfiguredAgent() {
    keychain_.remove(keyAccount);
}

void ConfiguredAgent::startAgent() {
    ASSERT_TRUE(app.start()) << app.standardError();
    ASSERT_TRUE(app.waitForLogLine("Global shortcut Alt+Space for \"toggleVellicor\" is active."))
        << app.log();
}

std::string chatCompletion(const std::string& content) {
    return nlohmann::json{{"id", "chatcmpl-desktop"},
                          {"object", "chat.completion"},
                          {"created", 1770950825},
                          {"model", "gpt-4o-mini"},
                          {"choices",
                           {{{"index", 0},
                             {"message", {{"role", "assistant"}, {"content", content}}},
                             {"finish_reason", "stop"}}}}}
        .dump();
}

std::string selectionSent(const RecordedRequest& request) {
    // With exceptions off, a malformed body parses to a discarded value, which is not an object,
    // so it answers "<unreadable>" rather than throwing.
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("messages")) {
        return "<unreadable>";
    }
    for (const auto& message : body["messages"]) {
        const std::string content = message.value("content", "");
        const std::string open = "<SELECTED_TEXT>:\n", close = "</SELECTED_TEXT>";
        const auto from = content.find(open);
        const auto to = content.find(close);
        // The check keeps the length from wrapping around. For
        // "<SELECTED_TEXT>:\nabc</SELECTED_TEXT>", from is 0, open is 17 characters long and to is
        // 20, which gives "abc". The first message that holds both markers wins.
        if (from != std::string::npos && to != std::string::npos && to >= from + open.size()) {
            return content.substr(from + open.size(), to - from - open.size());
        }
    }
    return "<none>";
}

} // namespace TestSupport
