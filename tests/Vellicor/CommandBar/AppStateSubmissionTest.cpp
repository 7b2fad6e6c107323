#include "DezodiduvOdar/AIClientError.h"
#include "DezodiduvOdar/Error.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusAuthError.h"
#include "Platform/Http/HttpTransport.h"
#include "Support/QtTestApplication.h"
#include "Vellicor/CommandBar/AppStateHarness.h"

#include <QTimer>
#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace Vellicor;
using namespace TestSupport;
using namespace std::chrono_literals;
using DezodiduvOdar::AIClientError;
using DezodiduvOdar::AIRequestResult;
using DezodiduvOdar::OpenAIProPlusAuthError;
using DezodiduvOdar::PartialResponseHandler;

namespace {

bool contains(const std::vector<QString>& values, const QString& value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

} // namespace

TEST(AppStateSubmissionTest, BlankInputOrNoProviderSendsNothing) {
    {
        AppStateHarness harness;
        harness.type(" \n\t ");
        harness.state->submit(SubmitAction::showOutput);
        EXPECT_FALSE(harness.state->isLoading());
        EXPECT_EQ(harness.state->statusMessage(), "");
    }
    AppStateHarness harness(false);
    harness.type("translate");
    harness.state->submit(SubmitAction::showOutput);
    harness.settle(); // the secret store is asked again on a worker before the answer
    EXPECT_EQ(harness.state->statusMessage(), "Configure any AI provider in Settings");
    EXPECT_FALSE(harness.state->isLoading());
    EXPECT_TRUE(harness.signalNames().empty());
    EXPECT_TRUE(harness.requests.calls().empty());
    EXPECT_EQ(harness.state->workerCount(), 0u);
}

TEST(AppStateSubmissionTest, AKeyStoredWhileTheAgentRunsIsUsedByTheNextSubmission) {
    AppStateHarness harness(false);
    harness.settings.guiThread = true; // the test thread answers like the GUI thread
    harness.requests.setDefaultScript(ScriptedRequests::answer("ok"));
    harness.type("translate");
    harness.state->submit(SubmitAction::showOutput);
    harness.settle();
    ASSERT_EQ(harness.state->statusMessage(), "Configure any AI provider in Settings");

    // Stored by another program (secret-tool) after the store answered "none".
    harness.settings.putSecret("anthropic_api_key", "sk-ant-late");
    harness.state->submit(SubmitAction::showOutput);
    // The store's answer reaches the main thread, which starts the request.
    ASSERT_TRUE(harness.waitUntilIdle());
    ASSERT_EQ(harness.requests.calls().size(), 1u);
    EXPECT_EQ(harness.requests.calls().at(0).providerID, "anthropic");
    EXPECT_EQ(harness.requests.calls().at(0).apiKey, "sk-ant-late");
    EXPECT_EQ(harness.state->statusMessage(), "");
    EXPECT_EQ(harness.settings.defaults->string(SettingsKeys::currentProvider), "anthropic");
}

// Another program replaces the key, then clears it, while the agent runs with the key in memory:
// the next Return sends the new key, and after the clearing it sends nothing and says so, or
// uses the next configured provider.
TEST(AppStateSubmissionTest, AKeyReplacedOrClearedWhileTheAgentRunsIsWhatTheNextSubmissionUses) {
    AppStateHarness harness; // "openai" with "sk-test"
    harness.settings.guiThread = true;
    harness.requests.setDefaultScript(ScriptedRequests::answer("ok"));
    harness.type("translate");
    harness.state->submit(SubmitAction::showOutput);
    ASSERT_TRUE(harness.waitUntilIdle());
    ASSERT_EQ(harness.requests.calls().size(), 1u);
    EXPECT_EQ(harness.requests.calls().at(0).apiKey, "sk-test");

    harness.settings.putSecret("openai_api_key", "sk-replaced");
    harness.state->submit(SubmitAction::showOutput);
    ASSERT_TRUE(harness.waitUntilIdle());
    ASSERT_EQ(harness.requests.calls().size(), 2u);
    EXPECT_EQ(harness.requests.calls().at(1).apiKey, "sk-replaced");

    harness.settings.removeSecret("openai_api_key");
    harness.state->submit(SubmitAction::showOutput);
    harness.settle();
    EXPECT_EQ(harness.state->statusMessage(), "Configure any AI provider in Settings");
    EXPECT_FALSE(harness.state->isLoading());
    EXPECT_EQ(harness.requests.calls().size(), 2u);
    EXPECT_EQ(harness.count("Query.submitted"), 2u);
    EXPECT_EQ(harness.settings.defaults->string(SettingsKeys::currentProvider), "openai");

    harness.settings.putSecret("xai_api_key", "xk-other");
    harness.state->submit(SubmitAction::showOutput);
    ASSERT_TRUE(harness.waitUntilIdle());
    ASSERT_EQ(harness.requests.calls().size(), 3u);
    EXPECT_EQ(harness.requests.calls().at(2).providerID, "xai");
    EXPECT_EQ(harness.requests.calls().at(2).apiKey, "xk-other");
    EXPECT_EQ(harness.settings.defaults->string(SettingsKeys::currentProvider), "xai");
}

// A keyring that is locked (or a Secret Service that does not answer) is not "no key": with
// nothing read before, Return names the store; a key read before is used while it stays locked;
// only the store's answer that there is no item sends the user to Settings.
TEST(AppStateSubmissionTest, ASecretStoreThatDoesNotAnswerIsNotTakenForNoKey) {
    using Platform::InMemorySecretStore;
    AppStateHarness harness(false);
    harness.settings.guiThread = true;
    harness.requests.setDefaultScript(ScriptedRequests::answer("ok"));
    harness.settings.putSecret("openai_api_key", "sk-behind-the-lock");
    auto lock = [&](bool locked) {
        harness.settings.secrets.items().setFailure(
            InMemorySecretStore::Operation::read,
            locked ? std::optional(Platform::SecretStoreStatus::failure(2, "Cannot unlock the collection"))
                   : std::nullopt);
    };
    lock(true);
    harness.type("translate");
    harness.state->submit(SubmitAction::showOutput);
    harness.settle();
    EXPECT_EQ(harness.state->statusMessage(), "The secret store did not answer; it may be locked.");
    EXPECT_TRUE(harness.requests.calls().empty());

    lock(false);
    harness.state->submit(SubmitAction::showOutput);
    ASSERT_TRUE(harness.waitUntilIdle());
    lock(true);
    harness.state->submit(SubmitAction::showOutput);
    ASSERT_TRUE(harness.waitUntilIdle());
    ASSERT_EQ(harness.requests.calls().size(), 2u);
    EXPECT_EQ(harness.requests.calls().at(1).apiKey, "sk-behind-the-lock") << "the key read before serves";

    lock(false);
    harness.settings.removeSecret("openai_api_key");
    harness.state->submit(SubmitAction::showOutput);
    harness.settle();
    EXPECT_EQ(harness.state->statusMessage(), "Configure any AI provider in Settings");
    EXPECT_EQ(harness.requests.calls().size(), 2u);
}

// A key the secret store refused (its unlock prompt dismissed) is no key, nor is the one it was
// to replace: Return names the store, sends nothing, and asks the store again.
TEST(AppStateSubmissionTest, AKeyTheStoreRefusedIsNotUsedAndReturnNamesTheStore) {
    using Platform::InMemorySecretStore;
    AppStateHarness harness(false);
    harness.settings.putSecret("openai_api_key", "sk-replaced");
    harness.settings.defaults->setString(SettingsKeys::currentProvider, "openai");
    const auto locked =
        Platform::SecretStoreStatus::failure(2, "Cannot create an item in a locked collection");
    harness.settings.secrets.items().setFailure(InMemorySecretStore::Operation::update, locked);
    SettingsStore store = harness.settings.store();
    store.saveApiKey("sk-typed", *store.registry().provider("openai"));
    harness.type("translate");
    harness.state->submit(SubmitAction::showOutput);
    harness.settle();
    EXPECT_EQ(harness.state->statusMessage(), "The secret store did not answer; it may be locked.");
    EXPECT_TRUE(harness.requests.calls().empty());
    EXPECT_EQ(harness.settings.storedSecret("openai_api_key"), "sk-replaced") << "nothing deleted";
}

// The panel names the store when the key this Return needed could not be read, also when the
// store answers another thread's read of another account meanwhile (a readiness check, the
// Settings window): that answer says nothing about this key.
TEST(AppStateSubmissionTest, TheStoresSilenceIsToldForTheKeyThisReturnNeeded) {
    using Platform::InMemorySecretStore;
    AppStateHarness harness(false);
    TestSettings& settings = harness.settings;
    settings.putSecret("openai_api_key", "sk-behind-the-lock");
    settings.putSecret("xai_api_key", "xk");
    settings.defaults->setString(SettingsKeys::currentProvider, "openai");
    settings.secrets.items().setFailure(
        InMemorySecretStore::Operation::read,
        Platform::SecretStoreStatus::failure(2, "Cannot unlock the collection"));

    // Asked on every read and once more by the lookup after its key's read: from then on, the
    // store answers again and another thread reads another account.
    const auto guiThread = std::this_thread::get_id();
    std::atomic<bool> answeredElsewhere{false};
    std::shared_ptr<DezodiduvOdar::KeychainCache> keychain;
    keychain = std::make_shared<DezodiduvOdar::KeychainCache>(testKeychainService, settings.secrets, [&] {
        if (std::this_thread::get_id() == guiThread) {
            return false;
        }
        if (settings.secrets.readCount() > 0 && !answeredElsewhere.exchange(true)) {
            settings.secrets.items().setFailure(InMemorySecretStore::Operation::read, std::nullopt);
            keychain->noteUserAction(); // the user opens the Settings window meanwhile
            auto other = std::async(std::launch::async, [&] { return keychain->read("xai_api_key"); });
            EXPECT_EQ(other.get(), "xk");
        }
        return true;
    });
    SettingsStore::Services services = settings.services();
    services.keychain = keychain;
    services.openAIProPlusAuth = std::make_shared<CachedSessionSource>(keychain);
    auto dependencies = harness.dependencies();
    dependencies.settingsStore = SettingsStore(services);
    harness.makeState(std::move(dependencies));

    harness.type("translate");
    harness.state->submit(SubmitAction::showOutput);
    harness.settle();
    EXPECT_TRUE(answeredElsewhere);
    EXPECT_EQ(harness.state->statusMessage(), "The secret store did not answer; it may be locked.");
    EXPECT_TRUE(harness.requests.calls().empty());
    harness.state.reset(); // its settings ask the hook above
}

TEST(AppStateSubmissionTest, WhileTheFirstLoadRunsASubmissionWaitsAndKeepsTheCurrentProvider) {
    AppStateHarness harness(false);
    harness.settings.guiThread = true;
    harness.settings.putSecret("openai_api_key", "sk-current");
    harness.settings.defaults->setString(SettingsKeys::currentProvider, "openai");
    harness.settings.keychain->save("xai_api_key", "xk-other"); // another provider, known in memory
    harness.settings.secrets.close();
    harness.settings.keychain->preload({"openai_api_key"});
    ASSERT_TRUE(harness.settings.secrets.waitForBlockedRead(std::chrono::seconds(10)));

    harness.requests.setDefaultScript(ScriptedRequests::answer("ok"));
    harness.type("translate");
    harness.state->submit(SubmitAction::showOutput);
    EXPECT_TRUE(harness.state->isLoading()) << "waiting for the store, not deciding";
    EXPECT_EQ(harness.state->statusMessage(), "");
    EXPECT_EQ(harness.settings.defaults->string(SettingsKeys::currentProvider), "openai");
    EXPECT_TRUE(harness.requests.calls().empty());

    harness.settings.secrets.open();
    ASSERT_TRUE(harness.waitUntilIdle());
    ASSERT_EQ(harness.requests.calls().size(), 1u);
    EXPECT_EQ(harness.requests.calls().at(0).apiKey, "sk-current");
    EXPECT_EQ(harness.settings.defaults->string(SettingsKeys::currentProvider), "openai");
}

TEST(AppStateSubmissionTest, ClosingWhileTheStoreIsAskedDropsTheSubmission) {
    AppStateHarness harness(false);
    harness.settings.guiThread = true;
    harness.settings.putSecret("openai_api_key", "sk-current");
    harness.settings.secrets.close();
    harness.type("translate");
    harness.state->submit(SubmitAction::showOutput);
    ASSERT_TRUE(harness.settings.secrets.waitForBlockedRead(std::chrono::seconds(10)));
    harness.state->handleEscape(UsageSessionEndReason::escapeKey);
    harness.settings.secrets.open();
    harness.settle();
    EXPECT_TRUE(harness.requests.calls().empty());
    EXPECT_FALSE(harness.state->isLoading());
    EXPECT_EQ(harness.state->statusMessage(), "");
}

TEST(AppStateSubmissionTest, AShorthandStreamsItsCommandsAnswer) {
    AppStateHarness harness;
    harness.analytics->beginUsageSession("keyboard_shortcut", false);
    harness.openWithSelection(textContext("Guten Morgen"));
    harness.type(" ENG ");
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    harness.requests.setDefaultScript([gate](const PartialResponseHandler& onPartial, std::stop_token) {
        gate.wait();
        onPartial("Good");
        return answerResult("Good morning");
    });

    harness.state->submit(SubmitAction::showOutput);
    EXPECT_TRUE(harness.state->isLoading());
    ASSERT_TRUE(harness.requests.waitForCalls(1));
    EXPECT_EQ(harness.state->executingCommandText(), "ENG");
    EXPECT_EQ(harness.state->executingCommandInstruction(), "translate to English");
    release.set_value();
    ASSERT_TRUE(harness.waitUntilIdle());

    auto call = harness.requests.calls().at(0);
    EXPECT_EQ(call.providerID, "openai");
    EXPECT_EQ(call.apiKey, "sk-test");
    EXPECT_FALSE(call.model.empty());
    EXPECT_EQ(call.instruction, "translate to English");
    EXPECT_EQ(call.selectedText, "Guten Morgen");
    EXPECT_TRUE(call.streamed);
    EXPECT_FALSE(call.hadImageData);

    AppState& state = *harness.state;
    EXPECT_EQ(state.responseText(), "Good morning");
    EXPECT_EQ(state.executingCommandText(), "");
    EXPECT_EQ(state.executingCommandInstruction(), "");
    EXPECT_EQ(state.statusMessage(), "");
    EXPECT_TRUE(harness.logger.contains("INFO Request submitted."));
    EXPECT_TRUE(harness.logger.contains("INFO Response received."));
    EXPECT_FALSE(harness.logger.contains("Good morning")); // answers never reach the log

    auto submitted = harness.onlySignal("Query.submitted");
    EXPECT_EQ(submitted, (Platform::AnalyticsParameters{{"providerID", "openai"},
                                                        {"model", call.model},
                                                        {"action", "show_output"},
                                                        {"selectionState", "selected_text"},
                                                        {"hasImageContext", "false"},
                                                        {"usesSavedCommand", "true"}}));
    auto succeeded = harness.onlySignal("Query.succeeded");
    EXPECT_EQ(succeeded.at("action"), "show_output");
    EXPECT_EQ(succeeded.at("hadSelectionContext"), "true");
    EXPECT_EQ(succeeded.at("hadImageContext"), "false");
    EXPECT_EQ(succeeded.at("durationMilliseconds"), "0");
    // The session's query count already includes the query when "Query.submitted" goes out.
    for (const auto& sent : harness.sentSignals()) {
        if (sent.name == "Query.submitted") {
            EXPECT_EQ(sent.defaults.at("usageSessionQueryCount"), "1");
        }
    }
}
// Return pressed while the opening still reads the selection (a long one takes a while) waits
// for the read, so the request carries the selection; once the read has ended, Return goes at
// once.
TEST(AppStateSubmissionTest, ReturnWaitsForTheSelectionStillBeingRead) {
    AppStateHarness harness;
    harness.requests.setDefaultScript(ScriptedRequests::answer("Good morning"));
    harness.state->prepareForOpen("R", harness.clock.now);
    ASSERT_TRUE(harness.reads.waitForCalls(1));
    harness.type("eng");
    harness.state->submit(SubmitAction::showOutput);
    harness.settle(1); // the configuration is read; the selection read still runs
    EXPECT_TRUE(harness.requests.calls().empty());
    EXPECT_TRUE(harness.state->isSubmissionWaitingForSelection());
    EXPECT_TRUE(harness.state->isLoading());
    EXPECT_TRUE(harness.logger.contains("INFO Request waiting for selection detection before submission."));

    harness.reads.finish(0, found(textContext("Guten Morgen")));
    ASSERT_TRUE(harness.requests.waitForCalls(1));
    ASSERT_TRUE(harness.waitUntilIdle());
    auto call = harness.requests.calls().at(0);
    EXPECT_EQ(call.instruction, "translate to English");
    EXPECT_EQ(call.selectedText, "Guten Morgen");
    EXPECT_TRUE(call.streamed);
    EXPECT_EQ(harness.state->executingCommandText(), "");
    EXPECT_EQ(harness.state->responseText(), "Good morning");
    EXPECT_EQ(harness.onlySignal("Query.submitted").at("selectionState"), "selected_text");
    auto lines = harness.logger.lines();
    auto detected = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("Selection detect") != std::string::npos;
    });
    auto submitted = std::find(lines.begin(), lines.end(), "INFO Request submitted.");
    EXPECT_LT(detected, submitted);
    EXPECT_FALSE(harness.state->isSubmissionWaitingForSelection());

    // The read of a new opening ended without a selection: Return does not wait.
    harness.openWithSelection(std::nullopt, "S");
    harness.type("hello");
    harness.state->submit(SubmitAction::showOutput);
    ASSERT_TRUE(harness.requests.waitForCalls(2));
    EXPECT_EQ(harness.requests.calls().at(1).selectedText, std::nullopt);
    auto after = harness.logger.lines();
    EXPECT_EQ(std::count(after.begin(), after.end(),
                         "INFO Request waiting for selection detection before submission."),
              1);
}

// What the user does while Return waits for the selection: nothing is ever sent twice, and
// nothing after the panel closed.
TEST(AppStateSubmissionTest, AReturnWaitingForTheSelectionGoesOnceOrNotAtAll) {
    struct Case {
        const char* name;
        std::function<void(AppStateHarness&)> act;
        std::size_t requests;
        std::string instruction; // of the one request
        bool streamed = true;
    };
    const std::vector<Case> cases = {
        {"Escape", [](AppStateHarness& h) { h.state->handleEscape(UsageSessionEndReason::escapeKey); }, 0,
         ""},
        {"the panel's hide (a click elsewhere)",
         [](AppStateHarness& h) {
             h.state->cancelPendingSavedCommandSubmit();
             h.state->cancelActiveSubmitRequest(true);
         },
         0, ""},
        {"another opening",
         [](AppStateHarness& h) {
             h.state->prepareForOpen("N", h.clock.now);
             ASSERT_TRUE(h.reads.waitForCalls(2));
             h.reads.finish(1, found(textContext("Another text")));
         },
         0, ""},
        {"a second Return",
         [](AppStateHarness& h) {
             h.type("summarise");
             h.state->submit(SubmitAction::showOutput);
             h.settle(1);
         },
         1, "summarise"},
        // The request carries the text of its Return, as one that had gone out at once would.
        {"typing more", [](AppStateHarness& h) { h.type("eng please"); }, 1, "translate to English"},
        {"Ctrl+Return",
         [](AppStateHarness& h) {
             h.state->submitFromCommandReplaceShortcut();
             ASSERT_TRUE(h.reads.waitForCalls(2)); // it reads the selection itself
             h.reads.finish(1, found(textContext("Guten Morgen")));
         },
         1, "translate to English", false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        AppStateHarness harness;
        harness.requests.setDefaultScript(ScriptedRequests::answer("answer"));
        harness.state->prepareForOpen("R", harness.clock.now);
        ASSERT_TRUE(harness.reads.waitForCalls(1));
        harness.type("eng");
        harness.state->submit(SubmitAction::showOutput);
        harness.settle(1);
        ASSERT_TRUE(harness.state->isSubmissionWaitingForSelection());

        testCase.act(harness);
        harness.reads.finish(0, found(textContext("Guten Morgen")));
        harness.settle();
        ASSERT_TRUE(harness.waitUntilIdle());

        auto calls = harness.requests.calls();
        ASSERT_EQ(calls.size(), testCase.requests);
        EXPECT_EQ(harness.count("Query.submitted"), testCase.requests);
        if (!calls.empty()) {
            EXPECT_EQ(calls[0].instruction, testCase.instruction);
            EXPECT_EQ(calls[0].selectedText, "Guten Morgen");
            EXPECT_EQ(calls[0].streamed, testCase.streamed);
        }
        EXPECT_FALSE(harness.state->isSubmissionWaitingForSelection());
    }
}

// Partial answers at 0, 100, 250, 300 and 499 ms: the first is always shown, exactly 250 ms
// after the last shown one counts as passed, and a dropped text never shows up later.
TEST(AppStateSubmissionTest, PartialAnswersAreThrottledAndDroppedNeverDelayed) {
    AppStateHarness harness;
    harness.type("write");
    std::uint64_t start = harness.clock.now;
    harness.requests.setDefaultScript([&, start](const PartialResponseHandler& onPartial, std::stop_token) {
        const std::pair<int, const char*> partials[] = {
            {0, "a"}, {100, "ab"}, {250, "abc"}, {300, "abcd"}, {499, "abcde"}};
        for (auto [milliseconds, text] : partials) {
            harness.clock.now = start + static_cast<std::uint64_t>(milliseconds) * 1'000'000;
            onPartial(text);
            drainMainThread(); // whatever was posted has been applied
        }
        return answerResult("abcdef");
    });

    harness.state->submit(SubmitAction::showOutput);
    ASSERT_TRUE(harness.waitUntilIdle());
    EXPECT_EQ(harness.responseTexts, (std::vector<QString>{"a", "abc", "abcdef"}));
    EXPECT_EQ(harness.onlySignal("Query.succeeded").at("durationMilliseconds"), "499");
}

TEST(AppStateSubmissionTest, ASupersededRequestEndsWithoutATrace) {
    AppStateHarness harness;
    harness.type("first");
    std::promise<void> releaseFirst;
    std::shared_future<void> gate = releaseFirst.get_future().share();
    std::promise<bool> firstSawStop;
    harness.requests.setDefaultScript(
        [&, gate](const PartialResponseHandler& onPartial, std::stop_token stop) {
            gate.wait();
            firstSawStop.set_value(stop.stop_requested());
            onPartial("late partial");
            return answerResult("late answer");
        });
    harness.state->submit(SubmitAction::showOutput);
    ASSERT_TRUE(harness.requests.waitForCalls(1));
    harness.requests.clearDefaultScript();

    harness.type("second");
    harness.state->submit(SubmitAction::showOutput);
    ASSERT_TRUE(harness.requests.waitForCalls(2));
    harness.requests.run(1, ScriptedRequests::answer("second answer"));
    ASSERT_TRUE(processEventsUntil([&] { return harness.state->responseText() == "second answer"; }));

    releaseFirst.set_value();
    EXPECT_TRUE(firstSawStop.get_future().get());
    harness.settle();

    EXPECT_EQ(harness.state->responseText(), "second answer");
    EXPECT_FALSE(contains(harness.responseTexts, "late partial"));
    EXPECT_FALSE(contains(harness.responseTexts, "late answer"));
    EXPECT_EQ(harness.count("Query.succeeded"), 1u);
    EXPECT_EQ(harness.count("Query.submitted"), 2u);
    EXPECT_FALSE(harness.logger.contains("Request canceled."));
    EXPECT_FALSE(harness.state->isLoading());
}

TEST(AppStateSubmissionTest, AReplacedAnswerClosesThePanel) {
    AppStateHarness harness;
    harness.analytics->beginUsageSession("keyboard_shortcut", false);
    harness.openWithSelection(textContext("teh cat"));
    harness.type("fix");
    harness.requests.setDefaultScript(ScriptedRequests::answer("the cat"));

    harness.state->submit(SubmitAction::replaceSelection);
    ASSERT_TRUE(processEventsUntil([&] { return harness.closeRequests == 1; }));

    EXPECT_FALSE(harness.requests.calls().at(0).streamed);
    ASSERT_EQ(harness.replacer->replacements.size(), 1u);
    EXPECT_EQ(harness.replacer->replacements[0].first.selectedText, "teh cat");
    EXPECT_EQ(harness.replacer->replacements[0].second, "the cat");
    EXPECT_FALSE(harness.state->isLoading());
    EXPECT_EQ(harness.state->inputText(), "");
    EXPECT_TRUE(harness.logger.contains("INFO Selection replacement received."));
    EXPECT_EQ(harness.onlySignal("Query.succeeded").at("action"), "replace_selection");
    EXPECT_EQ(harness.onlySignal("Selection.replaceAttempted").at("reusedExistingResponse"), "false");
    EXPECT_EQ(harness.onlySignal("Selection.replaceDispatched").at("reusedExistingResponse"), "false");
    EXPECT_EQ(harness.onlySignal("UsageSession.ended").at("endReason"), "replaced_selection");
}

// A replacement that was not dispatched leaves the answer in the panel, and the panel takes the
// keyboard back from wherever the paste road left it (the probe may still report the input
// focused: the window system's news of the focus leaving can come later), on both roads: a
// request's answer and Ctrl+Return reusing the answer on screen.
TEST(AppStateSubmissionTest, AFailedReplacementShowsTheAnswerAndTakesTheKeyboardBack) {
    for (bool reused : {false, true}) {
        SCOPED_TRACE(reused ? "reused answer" : "request");
        AppStateHarness harness;
        harness.openAndAskForAFix(reused);
        ASSERT_FALSE(HasFatalFailure());
        harness.replacer->dispatches = false;
        harness.inputHasFocus = true;
        const int activationsBefore = harness.activationRequests;
        const QString focusTokenBefore = harness.state->focusToken();

        harness.state->submitFromCommandReplaceShortcut();
        ASSERT_TRUE(processEventsUntil([&] { return harness.replacer->replacements.size() == 1; }));
        ASSERT_TRUE(harness.waitUntilIdle());
        EXPECT_EQ(harness.requests.calls().size(), 1u);
        EXPECT_EQ(harness.state->statusMessage(), "Couldn't replace the selection.");
        EXPECT_EQ(harness.state->responseText(), "the cat");
        EXPECT_EQ(harness.closeRequests, 0);
        EXPECT_EQ(harness.activationRequests, activationsBefore + 1);
        EXPECT_NE(harness.state->focusToken(), focusTokenBefore);
        EXPECT_TRUE(harness.logger.contains("INFO Selection replacement failed before dispatch."));
        EXPECT_EQ(harness.onlySignal("Selection.replaceFailed").at("reusedExistingResponse"),
                  reused ? "true" : "false");

        // Closing still works from here, and ends the session once.
        harness.state->handleEscape(UsageSessionEndReason::escapeKey);
        EXPECT_EQ(harness.closeRequests, 1);
        EXPECT_TRUE(harness.state->responseText().isEmpty());
    }
}

TEST(AppStateSubmissionTest, AReplaceWithoutSelectionShowsItsAnswer) {
    AppStateHarness harness;
    harness.openWithSelection(std::nullopt);
    harness.type("a haiku");
    harness.requests.setDefaultScript(ScriptedRequests::answer("five seven five"));
    harness.state->submit(SubmitAction::replaceSelection);
    ASSERT_TRUE(harness.waitUntilIdle());
    EXPECT_EQ(harness.state->responseText(), "five seven five");
    EXPECT_TRUE(harness.replacer->replacements.empty());
    EXPECT_FALSE(harness.requests.calls().at(0).streamed);
    EXPECT_EQ(harness.onlySignal("Query.succeeded").at("hadSelectionContext"), "false");
    EXPECT_EQ(harness.onlySignal("Query.submitted").at("selectionState"), "no_selection");
}

// An answer cut off mid-stream stays readable, counts as a failed query and is never written
// over the selection.
TEST(AppStateSubmissionTest, AnInterruptedAnswerIsShownAsIncompleteAndNeverReplaces) {
    for (SubmitAction action : {SubmitAction::showOutput, SubmitAction::replaceSelection}) {
        SCOPED_TRACE(std::string(analyticsValue(action)));
        AppStateHarness harness;
        harness.openWithSelection(textContext("source"));
        harness.type("rewrite");
        harness.requests.setDefaultScript([](const PartialResponseHandler& onPartial, std::stop_token) {
            if (onPartial) {
                onPartial("Half of");
            }
            return answerResult("Half of the answer", true);
        });
        harness.state->submit(action);
        ASSERT_TRUE(harness.waitUntilIdle());

        EXPECT_EQ(harness.state->responseText(), "Half of the answer");
        EXPECT_EQ(harness.state->statusMessage(), "Response interrupted; content may be incomplete.");
        EXPECT_TRUE(harness.replacer->replacements.empty());
        EXPECT_EQ(harness.closeRequests, 0);
        EXPECT_TRUE(harness.logger.contains("INFO Stream interrupted; keeping partial response."));
        EXPECT_EQ(harness.count("Query.succeeded"), 0u);
        EXPECT_EQ(harness.onlySignal("Query.failed").at("errorCategory"), "interrupted");
    }
}

TEST(AppStateSubmissionTest, AnErrorAfterAPartialKeepsItAsIncomplete) {
    AppStateHarness harness;
    harness.type("explain");
    harness.requests.setDefaultScript(
        [](const PartialResponseHandler& onPartial, std::stop_token) -> AIRequestResult {
            onPartial("The first part");
            drainMainThread();
            throw AIClientError::invalidResponse();
        });
    harness.state->submit(SubmitAction::showOutput);
    ASSERT_TRUE(harness.waitUntilIdle());
    EXPECT_EQ(harness.state->responseText(), "The first part");
    EXPECT_EQ(harness.state->statusMessage(), "Response interrupted; content may be incomplete.");
    EXPECT_EQ(harness.onlySignal("Query.failed").at("errorCategory"), "invalid_response");
    EXPECT_FALSE(harness.logger.contains("Request failed."));
}

TEST(AppStateSubmissionTest, FailuresEndInOneBoundedStatusLine) {
    const std::string longMessage(1000, 'x');
    struct Case {
        const char* name;
        std::exception_ptr error;
        std::string status;
        std::string logLine;
        std::string category;
    };
    const std::vector<Case> cases = {
        {"server text",
         std::make_exception_ptr(AIClientError::requestFailed(400, "Invalid model", std::nullopt)),
         "Invalid model", "ERROR Request failed. (Request failed (400): Invalid model)", "request_failed"},
        {"long server text",
         std::make_exception_ptr(AIClientError::requestFailed(500, longMessage, std::nullopt)),
         std::string(300, 'x') + "\xE2\x80\xA6", "", "request_failed"},
        {"not connected", std::make_exception_ptr(OpenAIProPlusAuthError::notConnected()),
         "OpenAI Pro/Plus is not connected. Connect it in Settings.",
         "ERROR Request failed. (OpenAI Pro/Plus is not connected.)", "auth_not_connected"},
        {"other", std::make_exception_ptr(std::runtime_error("disk on fire")), "Request failed: disk on fire",
         "ERROR Request failed. (disk on fire)", "other"},
        // A success body that could not be decoded may hold an answer: its text stays out of the log.
        {"undecodable answer",
         std::make_exception_ptr(AIClientError::decodingFailed("secret answer text", std::nullopt)),
         "Request failed. Please try again.", "ERROR Request failed. (Failed to decode response.)",
         "decoding_failed"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        AppStateHarness harness;
        harness.type("go");
        harness.requests.setDefaultScript(ScriptedRequests::failure(testCase.error));
        harness.state->submit(SubmitAction::showOutput);
        ASSERT_TRUE(harness.waitUntilIdle());
        EXPECT_EQ(harness.state->statusMessage().toStdString(), testCase.status);
        EXPECT_EQ(harness.state->inputText(), "go");
        EXPECT_EQ(harness.onlySignal("Query.failed").at("errorCategory"), testCase.category);
        auto lines = harness.logger.lines();
        ASSERT_FALSE(lines.empty());
        if (!testCase.logLine.empty()) {
            EXPECT_EQ(lines.back(), testCase.logLine);
        }
        EXPECT_LE(lines.back().size(), 400u);
        EXPECT_FALSE(harness.logger.contains("secret answer text"));
    }
}

// The network library's texts (as libcurl words them) stay in the log; the status line says
// what happened in plain words, for a streamed request and a plain one alike. Failures without
// plain words keep their own text.
TEST(AppStateSubmissionTest, TransportFailuresReadInPlainWordsAndTheLogKeepsTheLibrarysText) {
    using Kind = Platform::HttpError::Kind;
    struct Case {
        Kind kind;
        int code;
        std::string libraryText;
        std::string status;
    };
    const std::vector<Case> cases = {
        {Kind::connectionLost, 18, "transfer closed with 160 bytes remaining to read",
         "The connection closed before the answer was complete."},
        {Kind::connectionLost, 52, "Empty reply from server",
         "The connection closed before the answer was complete."},
        {Kind::cannotConnect, 7,
         "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
         "Could not connect to the server."},
        {Kind::timedOut, 28, "The request timed out.", "The server did not answer in time."},
        {Kind::cannotFindHost, 6, "Could not resolve host: api.example.invalid",
         "The server's address could not be found."},
        {Kind::secureConnectionFailed, 35,
         "OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to api.example.com:443",
         "A secure connection to the server could not be made."},
        {Kind::badServerResponse, 8, "Weird server reply", "The server's answer could not be read."},
        {Kind::unsupportedURL, 3, "The URL is not valid.", "Request failed: The URL is not valid."},
        {Kind::other, 0, "The HTTP library could not start a transfer.",
         "Request failed: The HTTP library could not start a transfer."},
    };
    for (const auto& testCase : cases) {
        for (SubmitAction action : {SubmitAction::showOutput, SubmitAction::replaceSelection}) {
            SCOPED_TRACE(testCase.libraryText +
                         (action == SubmitAction::showOutput ? " (streamed)" : " (plain)"));
            AppStateHarness harness;
            harness.openWithSelection(textContext("source text"));
            harness.type("go");
            harness.requests.setDefaultScript(ScriptedRequests::failure(std::make_exception_ptr(
                Platform::HttpError(testCase.kind, testCase.code, testCase.libraryText))));
            harness.state->submit(action);
            ASSERT_TRUE(harness.waitUntilIdle());
            ASSERT_EQ(harness.requests.calls().size(), 1u);
            EXPECT_EQ(harness.requests.calls()[0].streamed, action == SubmitAction::showOutput);
            EXPECT_EQ(harness.state->statusMessage().toStdString(), testCase.status);
            EXPECT_EQ(harness.logger.lines().back(), "ERROR Request failed. (" + testCase.libraryText + ")");
            EXPECT_TRUE(harness.replacer->replacements.empty());
        }
    }
}

TEST(AppStateSubmissionTest, ACancellationNobodyAskedForIsOnlyLogged) {
    AppStateHarness harness;
    harness.type("go");
    harness.requests.setDefaultScript(
        ScriptedRequests::failure(std::make_exception_ptr(DezodiduvOdar::CancellationError())));
    harness.state->submit(SubmitAction::showOutput);
    ASSERT_TRUE(harness.waitUntilIdle());
    EXPECT_TRUE(harness.logger.contains("INFO Request canceled."));
    EXPECT_EQ(harness.state->statusMessage(), "");
    EXPECT_EQ(harness.count("Query.failed"), 0u);
}

TEST(AppStateSubmissionTest, CopyingRestartsItsFeedback) {
    AppStateHarness harness;
    harness.state->copyResponseToClipboard(); // nothing to copy
    EXPECT_TRUE(harness.clipboard->texts.empty());

    harness.type("go");
    harness.requests.setDefaultScript(ScriptedRequests::answer("copy me"));
    harness.state->submit(SubmitAction::showOutput);
    ASSERT_TRUE(harness.waitUntilIdle());

    harness.state->copyResponseToClipboard();
    harness.state->copyResponseToClipboard();
    EXPECT_EQ(harness.clipboard->texts, (std::vector<std::string>{"copy me", "copy me"}));
    EXPECT_TRUE(harness.state->showCopiedFeedback());
    EXPECT_EQ(harness.copiedFeedbackReset->delays, (std::vector<std::chrono::milliseconds>{1500ms, 1500ms}));
    harness.copiedFeedbackReset->fire();
    EXPECT_FALSE(harness.state->showCopiedFeedback());
    EXPECT_EQ(harness.count("Response.copied"), 2u);
}

// The real deferred work: scheduling again replaces the pending work, cancelling drops it.
TEST(AppStateSubmissionTest, TimerDeferredWorkRunsOnlyTheLatestWork) {
    qtApplication();
    TimerDeferredWork deferred;
    std::vector<int> ran;
    deferred.schedule(1ms, [&] { ran.push_back(1); });
    deferred.schedule(5ms, [&] { ran.push_back(2); });
    // The replaced work was due first: had it survived, it would have run first.
    ASSERT_TRUE(processEventsUntil([&] { return !ran.empty(); }));
    EXPECT_EQ(ran, (std::vector<int>{2}));

    deferred.schedule(1ms, [&] { ran.push_back(3); });
    deferred.cancel();
    bool later = false;
    QTimer::singleShot(5ms, [&] { later = true; });
    ASSERT_TRUE(processEventsUntil([&] { return later; }));
    EXPECT_EQ(ran, (std::vector<int>{2}));
}
