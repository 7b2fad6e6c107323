// The installed application on the desktop: its resident memory as an idle tray agent, and the
// time from the toggle shortcut's key press entering the X server to the panel being viewable
// (polled every 0.2 ms through a second X connection).
// Needs the virtual desktop: run it inside scripts/desktop-session.sh.
#include "Platform/Defaults/UserDefaults.h"
#include "Support/InstalledApplication.h"
#include "Support/LoopbackServer.h"
#include "Support/X11TestClient.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool pollUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// An installation whose setup is complete: no window at start, only the tray icon.
struct Agent {
    Agent() : app(TestSupport::InstalledApplication::loopbackCatalog(server.url(""))) {
        app.settings()->setBool("did_complete_onboarding", true);
    }
    TestSupport::LoopbackServer server;
    TestSupport::InstalledApplication app;
};

void BM_IdleAgentResidentMemory(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no X display");
        return;
    }
    int argc = 1;
    char name[] = "ApplicationFootprintBenchmark";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv); // for the child processes
    for (auto _ : state) {
        Agent agent;
        if (!agent.app.start()) {
            state.SkipWithError("the application did not start");
            return;
        }
        // Settled: the tray icon is embedded and the start-up work is done.
        std::this_thread::sleep_for(3s);
        state.counters["rss_MB"] = static_cast<double>(agent.app.residentKilobytes().value_or(0)) / 1024.0;
        agent.app.terminate();
    }
}
BENCHMARK(BM_IdleAgentResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ToggleShortcutToVisiblePanel(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no X display");
        return;
    }
    int argc = 1;
    char name[] = "ApplicationFootprintBenchmark";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv); // for the child processes
    Agent agent;
    // Up once the saved commands' shortcuts, grabbed last, are active.
    if (!agent.app.start() || !agent.app.waitForLogLine("Global shortcut Ctrl+Alt+G for")) {
        state.SkipWithError("the application did not start");
        return;
    }
    TestSupport::X11TestClient keyboard;
    const std::uint8_t alt = keyboard.keycodeFor(0xffe9);
    const std::uint8_t space = keyboard.keycodeFor(0x20);
    const auto pid = agent.app.pid();
    for (auto _ : state) {
        const auto start = Clock::now();
        keyboard.tap(space, {alt});
        if (!pollUntil([&] { return !TestSupport::viewableWindows(pid).empty(); }, 3s)) {
            state.SkipWithError("the panel did not appear");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        std::this_thread::sleep_for(50ms);
        keyboard.tap(space, {alt}); // the toggle closes it, wherever the focus is
        if (!pollUntil([&] { return TestSupport::viewableWindows(pid).empty(); }, 3s)) {
            state.SkipWithError("the panel did not close");
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    agent.app.terminate();
}
BENCHMARK(BM_ToggleShortcutToVisiblePanel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
