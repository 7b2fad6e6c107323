// Time from a key press entering the X server (an XTest press from another client) to the
// pressed() signal of the global key grab. Needs an X display: run it inside
// scripts/desktop-session.sh.
#include "Platform/KeyGrabs/X11KeyGrabService.h"
#include "Support/GuiApplication.h"
#include "Support/X11TestClient.h"

#include <QApplication>
#include <QThread>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>

namespace {

void BM_KeyGrabPressToSignal(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no X display");
        return;
    }
    int argc = 1;
    char name[] = "KeyGrabLatencyBenchmark";
    char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    TestSupport::X11TestClient keyboard;
    Platform::X11KeyGrabService service;
    int presses = 0;
    QObject::connect(&service, &Platform::KeyGrabService::pressed, [&](const QString&) { ++presses; });
    if (service.setGrab("toggleVellicor", QKeyCombination(Qt::AltModifier, Qt::Key_Space)) !=
        Platform::KeyGrabStatus::active) {
        state.SkipWithError("Alt+Space is held by another program");
        return;
    }
    const std::uint8_t alt = keyboard.keycodeFor(0xffe9);
    const std::uint8_t space = keyboard.keycodeFor(0x20);
    keyboard.press(alt);
    for (auto _ : state) {
        const int before = presses;
        const auto start = std::chrono::steady_clock::now();
        keyboard.press(space);
        TestSupport::processEventsUntil([&] { return presses > before; });
        const auto end = std::chrono::steady_clock::now();
        keyboard.release(space);
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        // A release and a press in the same server millisecond look like an auto-repeat pair;
        // no hand types that fast.
        QThread::msleep(5);
    }
    keyboard.release(alt);
}
BENCHMARK(BM_KeyGrabPressToSignal)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

} // namespace
