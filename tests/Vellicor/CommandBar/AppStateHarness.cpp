/*
 * Builds an AppState wired to the fakes, on a Qt application with test settings and an analytics
 * client that records signals, and offers the steps tests repeat: opening with a selection,
 * typing, submitting and waiting. analytics must exist before dependencies() reads its pointer,
 * and makeState comes last. Teardown unblocks the fakes before cancelling so workers can finish.
 */
#include "Vellicor/CommandBar/AppStateHarness.h"

#include "Support/QtTestApplication.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace TestSupport {

// With configureProvider false no key or provider is stored, for tests of the unconfigured path.
AppStateHarness::AppStateHarness(bool configureProvider) {
    qtApplication();
    useShippedCatalog();
    if (configureProvider) {
        settings.putSecret("openai_api_key", "sk-test");
        settings.defaults->setString(Vellicor::SettingsKeys::currentProvider, "openai");
    }
    analytics = std::make_unique<Vellicor::AppAnalytics>(analyticsClient, settings.store(), "APP-ID");
    analytics->initialize();
    makeState(dependencies());
}

AppStateHarness::~AppStateHarness() {
    // The fakes are released first, otherwise blocked reads or requests would keep waitForWorkers
    // from succeeding.
    reads.finishAll();
    requests.finishAll();
    if (state) {
        state->cancelPendingSavedCommandSubmit();
        state->cancelActiveSubmitRequest(true);
        EXPECT_TRUE(state->waitForWorkers(std::chrono::seconds(10)));
        // Let the workers' last queued calls run while the state still exists.
        QCoreApplication::processEvents();
        state.reset();
    }
    // Runs last, after the state is gone, so signals sent during teardown are flushed.
    analytics->waitUntilIdle(std::chrono::seconds(10));
}

Vellicor::AppState::Dependencies AppStateHarness::dependencies() {
    Vellicor::AppState::Dependencies dependencies;
    dependencies.selectionReaderFactory = reads.factory();
    dependencies.replacementService = replacer;
    dependencies.targetAppClassifier = classifier;
    dependencies.frontmostProcess = frontmost;
    dependencies.sendRequest = requests.sender();
    dependencies.settingsStore = settings.store();
    dependencies.analytics = analytics.get();
    dependencies.logger = &logger;
    dependencies.clipboard = clipboard;
    auto reset = std::make_unique<ManualDeferredWork>();
    // A raw pointer is kept so tests can fire the reset after ownership moves into the state; it
    // is valid only while the state lives.
    copiedFeedbackReset = reset.get();
    dependencies.copiedFeedbackReset = std::move(reset);
    dependencies.clock = clock.function();
    dependencies.ownPid = ownPid;
    return dependencies;
}

void AppStateHarness::makeState(Vellicor::AppState::Dependencies dependencies) {
    state = std::make_unique<Vellicor::AppState>(std::move(dependencies));
    // These callbacks capture this, so they count on the harness outliving the state, which the
    // destructor ensures.
    state->setRequestClose([this] { ++closeRequests; });
    state->setRequestPanelActivation([this] { ++activationRequests; });
    state->setInputFocusProbe([this] { return inputHasFocus; });
    QObject::connect(state.get(), &Vellicor::AppState::responseTextChanged,
                     [this] { responseTexts.push_back(state->responseText()); });
}

std::vector<Platform::RecordingAnalyticsClient::Sent> AppStateHarness::sentSignals() {
    // Waiting first makes every queued signal visible; on timeout the test fails but partial
    // results are still returned.
    EXPECT_TRUE(analytics->waitUntilIdle(std::chrono::seconds(10)));
    return analyticsClient->sent();
}

std::vector<std::string> AppStateHarness::signalNames() {
    std::vector<std::string> names;
    for (const auto& sent : sentSignals()) {
        names.push_back(sent.name);
    }
    return names;
}

Platform::AnalyticsParameters AppStateHarness::onlySignal(const std::string& name) {
    std::vector<Platform::AnalyticsParameters> matching;
    for (const auto& sent : sentSignals()) {
        if (sent.name == name) {
            matching.push_back(sent.parameters);
        }
    }
    // Fails the test unless exactly one matches, yet returns the first match or empty parameters
    // so the caller continues.
    EXPECT_EQ(matching.size(), 1u) << name;
    return matching.empty() ? Platform::AnalyticsParameters{} : matching.front();
}

std::size_t AppStateHarness::count(const std::string& signalName) {
    std::size_t total = 0;
    for (const auto& name : signalNames()) {
        total += name == signalName;
    }
    return total;
}

void AppStateHarness::openWithSelection(std::optional<Vellicor::SelectionContext> context,
                                        const std::string& traceID) {
    // before is the index the new read will get; with 2 earlier reads this waits for 3 and
    // finishes index 2.
    std::size_t before = reads.calls().size();
    state->prepareForOpen(traceID, clock.now.load());
    ASSERT_TRUE(reads.waitForCalls(before + 1));
    reads.finish(before, Vellicor::SelectionResult{std::move(context), false});
    ASSERT_TRUE(processEventsUntil([&] { return !state->isSelectionDetectionRunning(); }));
}

void AppStateHarness::type(const std::string& text) {
    state->inputChanged(QString::fromStdString(text), Vellicor::InputChangeSource::user);
}

void AppStateHarness::openAndAskForAFix(bool answerShown) {
    openWithSelection(textContext("teh cat"));
    type("fix");
    // The default script is set after typing, so any later submit is answered at once with "the
    // cat".
    requests.setDefaultScript(ScriptedRequests::answer("the cat"));
    if (answerShown) {
        state->submit(Vellicor::SubmitAction::showOutput);
        ASSERT_TRUE(waitUntilIdle());
    }
}

// Loops because running a finished worker's posted result may start another worker, raising the
// count again.
void AppStateHarness::settle(std::size_t stillRunning) {
    for (;;) {
        // A worker posts its result before it counts itself out.
        ASSERT_TRUE(processEventsUntil([&] { return state->workerCount() <= stillRunning; }));
        // Runs the result the last counted-out worker posted before the count is checked once
        // more.
        QCoreApplication::processEvents();
        if (state->workerCount() <= stillRunning) {
            return;
        }
    }
}

bool AppStateHarness::waitUntilIdle() {
    return processEventsUntil([&] { return !state->isLoading(); });
}

} // namespace TestSupport
