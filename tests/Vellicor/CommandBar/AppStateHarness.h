#pragma once

#include "Platform/Analytics/RecordingAnalyticsClient.h"
#include "Support/RecordingLogger.h"
#include "Support/TestSettings.h"
#include "Vellicor/CommandBar/AppState.h"
#include "Vellicor/CommandBar/AppStateFakes.h"
#include "Vellicor/Diagnostics/AppAnalytics.h"

#include <QObject>
#include <QString>
#include <memory>
#include <string>
#include <vector>

namespace TestSupport {

// An AppState over fakes: selection reads and requests answered by hand, an injected clock,
// settings in memory with a configured provider ("openai", key "sk-test"), analytics recorded.
// The destructor ends every blocked read and request and waits for the state's workers.
class AppStateHarness {
public:
    static constexpr std::int32_t ownPid = 777;

    explicit AppStateHarness(bool configureProvider = true);
    ~AppStateHarness();
    AppStateHarness(const AppStateHarness&) = delete;
    AppStateHarness& operator=(const AppStateHarness&) = delete;

    // The dependencies the state is built from; makeState() builds it (the constructor does).
    Vellicor::AppState::Dependencies dependencies();
    void makeState(Vellicor::AppState::Dependencies dependencies);

    // Signals sent so far (after the analytics queue has handed them on).
    std::vector<Platform::RecordingAnalyticsClient::Sent> sentSignals();
    std::vector<std::string> signalNames();
    // The parameters of the only signal of that name; fails the test when there is not exactly one.
    Platform::AnalyticsParameters onlySignal(const std::string& name);
    std::size_t count(const std::string& signalName);

    // Opens over a non-browser host and answers the accessibility read.
    void openWithSelection(std::optional<Vellicor::SelectionContext> context,
                           const std::string& traceID = "T1");
    // Types text as the user.
    void type(const std::string& text);
    // Opens over "teh cat" and types "fix", with the answer "the cat" scripted; with answerShown,
    // the answer is already on screen (Return) when this returns.
    void openAndAskForAFix(bool answerShown);
    // Waits until no request is loading.
    bool waitUntilIdle();
    // Waits until at most stillRunning workers run and the main thread has applied what the
    // others handed back (and whatever that started in turn).
    void settle(std::size_t stillRunning = 0);

    std::vector<QString> responseTexts; // every value responseText took, in order

    TestSettings settings;
    ManualClock clock;
    FakeSelectionReads reads;
    ScriptedRequests requests;
    std::shared_ptr<FakeReplacer> replacer = std::make_shared<FakeReplacer>();
    std::shared_ptr<FakeClassifier> classifier = std::make_shared<FakeClassifier>();
    std::shared_ptr<FakeFrontmostProcess> frontmost = std::make_shared<FakeFrontmostProcess>();
    std::shared_ptr<RecordingClipboard> clipboard = std::make_shared<RecordingClipboard>();
    ManualDeferredWork* copiedFeedbackReset = nullptr; // owned by the state
    RecordingLogger logger;
    std::shared_ptr<Platform::RecordingAnalyticsClient> analyticsClient =
        std::make_shared<Platform::RecordingAnalyticsClient>();
    std::unique_ptr<Vellicor::AppState> state;
    std::unique_ptr<Vellicor::AppAnalytics> analytics;
    int closeRequests = 0;
    int activationRequests = 0;
    bool inputHasFocus = false;
};

} // namespace TestSupport
