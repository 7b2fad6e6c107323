// What the GUI thread pays for the settings it reads on every submit, and what a log line costs
// its caller.
#include "Platform/Defaults/SettingsFileUserDefaults.h"
#include "Support/TestEnvironment.h"
#include "Support/TestSettings.h"
#include "Vellicor/Diagnostics/FileLogger.h"

#include <benchmark/benchmark.h>

namespace {

// Settings services whose defaults are a real settings file in a temporary directory, with
// provider, model and secret set and commands loaded. The members are declared before the
// constructor body uses them, so they exist by then, and the directory is destroyed last, after
// the file defaults that point into it.
struct FileBackedSettings {
    FileBackedSettings() {
        TestSupport::useShippedCatalog();
        fileDefaults = std::make_shared<Platform::SettingsFileUserDefaults>(
            QString::fromStdString((directory.path() / "Vellicor.conf").string()));
        settings.putSecret("anthropic_api_key", "sk-ant");
        services = settings.services();
        // The test services are copied and only their defaults replaced, so config reads hit the
        // file while the secret stays in the test keychain.
        services.defaults = fileDefaults;
        fileDefaults->setString("ai_provider_current", "anthropic");
        fileDefaults->setString("anthropic_model", "claude-haiku-4-5");
        Vellicor::SettingsStore(services).loadCommands();
        settings.keychain->preload({"anthropic_api_key"});
        // Waiting for the keychain to go idle keeps the preload's work out of the timed loops.
        settings.keychain->waitUntilIdle(std::chrono::seconds(10));
    }
    TestSupport::TemporaryDirectory directory;
    TestSupport::TestSettings settings;
    std::shared_ptr<Platform::SettingsFileUserDefaults> fileDefaults;
    Vellicor::SettingsStore::Services services;
};

void BM_LoadConfigFromSettingsFile(benchmark::State& state) {
    FileBackedSettings fixture;
    Vellicor::SettingsStore store(fixture.services);
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.loadConfig());
    }
}
BENCHMARK(BM_LoadConfigFromSettingsFile);

void BM_ResolveCommandFromSettingsFile(benchmark::State& state) {
    FileBackedSettings fixture;
    Vellicor::SettingsStore store(fixture.services);
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.resolveCommand("gram"));
    }
}
BENCHMARK(BM_ResolveCommandFromSettingsFile);

void BM_FileLoggerCallerCost(benchmark::State& state) {
    TestSupport::TemporaryDirectory directory;
    Vellicor::FileLogger logger(directory.path() / "dev.log");
    const std::string message =
        "Request finished provider=anthropic model=claude-haiku-4-5 ttfb_ms=412 total_ms=1830";
    std::int64_t written = 0;
    for (auto _ : state) {
        logger.info(message);
        // Every 4096 lines the logger is flushed with timing paused, so the figure is only what
        // info() costs its caller.
        if (++written % 4096 == 0) {
            state.PauseTiming();
            logger.flush(std::chrono::seconds(30));
            state.ResumeTiming();
        }
    }
    // The last flush comes before the logger and then the directory are destroyed.
    logger.flush(std::chrono::seconds(30));
}
BENCHMARK(BM_FileLoggerCallerCost);

} // namespace
