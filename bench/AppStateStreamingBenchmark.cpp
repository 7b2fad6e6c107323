// A fast stream through the command-bar state: 20,000 partial answers growing to about 120 KB,
// delivered as quickly as the worker can call back, with the real monotonic clock. Measures the
// whole request (submission to the final answer on the main thread) and how many texts reached
// the panel: the throttle must keep that to the final answer plus one per 250 ms.
#include "Platform/Analytics/RecordingAnalyticsClient.h"
#include "Support/QtTestApplication.h"
#include "Support/TestSettings.h"
#include "Vellicor/CommandBar/AppState.h"
#include "Vellicor/CommandBar/AppStateFakes.h"
#include "Vellicor/Diagnostics/AppAnalytics.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

using namespace Vellicor;
using namespace TestSupport;

namespace {

void BM_StreamThroughAppState(benchmark::State& benchmarkState) {
    const int deltas = static_cast<int>(benchmarkState.range(0));
    qtApplication();
    useShippedCatalog();
    TestSettings settings;
    settings.putSecret("openai_api_key", "sk-bench");
    auto analytics = std::make_unique<AppAnalytics>(std::make_shared<Platform::RecordingAnalyticsClient>(),
                                                    settings.store(), "APP-ID");
    RecordingLogger logger;
    FakeSelectionReads reads;
    ScriptedRequests requests;
    requests.setDefaultScript(
        [deltas](const DezodiduvOdar::PartialResponseHandler& onPartial, std::stop_token) {
            std::string text;
            text.reserve(static_cast<std::size_t>(deltas) * 6);
            for (int i = 0; i < deltas; ++i) {
                text += "word ";
                onPartial(text);
            }
            return answerResult(text);
        });

    AppState::Dependencies dependencies;
    dependencies.selectionReaderFactory = reads.factory();
    dependencies.replacementService = std::make_shared<FakeReplacer>();
    dependencies.targetAppClassifier = std::make_shared<FakeClassifier>();
    dependencies.frontmostProcess = std::make_shared<FakeFrontmostProcess>();
    dependencies.sendRequest = requests.sender();
    dependencies.settingsStore = settings.store();
    dependencies.analytics = analytics.get();
    dependencies.logger = &logger;
    dependencies.clipboard = std::make_shared<RecordingClipboard>();
    AppState state(std::move(dependencies));
    std::int64_t shown = 0;
    QObject::connect(&state, &AppState::responseTextChanged, [&] { ++shown; });
    state.inputChanged("write", InputChangeSource::user);

    std::int64_t requestsRun = 0;
    for (auto _ : benchmarkState) {
        state.submit(SubmitAction::showOutput);
        processEventsUntil([&] { return !state.isLoading(); });
        ++requestsRun;
    }
    state.waitForWorkers(std::chrono::seconds(10));
    QCoreApplication::processEvents();
    reads.finishAll();
    benchmarkState.counters["textsShownPerRequest"] = benchmark::Counter(
        static_cast<double>(shown) / static_cast<double>(std::max<std::int64_t>(requestsRun, 1)) - 1);
    benchmarkState.SetItemsProcessed(requestsRun * deltas);
}

} // namespace

BENCHMARK(BM_StreamThroughAppState)->Arg(20'000)->Unit(benchmark::kMillisecond);
