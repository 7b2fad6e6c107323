// Alt+Space to the panel mapped and to its first drawn pixels, measured from outside: an X
// client of its own sends the key through XTest and blocks on the server's MapNotify and
// DamageNotify of the panel's window (monotonic clock, no polling). The installed application
// and a bare Qt grab + frameless panel (the floor) are measured alternately in the same run.
// Run inside scripts/desktop-session.sh:  hotkey_panel_latency [presses=200]
#include "Platform/Defaults/UserDefaults.h"
#include "Probe/DesktopProbe.h"
#include "Support/InstalledApplication.h"
#include "Support/LoopbackServer.h"

#include <QCoreApplication>
#include <cstdio>
#include <thread>

using namespace std::chrono_literals;
using Bench::Clock;

namespace {

struct Series {
    std::vector<double> mapped, drawn;
};

std::uint16_t kind(const xcb_generic_event_t* event) {
    return event->response_type & 0x7f;
}

// Taps Alt+Space until a window of the process is viewable (the program is ready once its grab
// is); answers that window.
xcb_window_t findPanel(Bench::XProbe& probe, pid_t pid, std::uint8_t space, std::uint8_t alt) {
    probe.selectEvents(probe.root(), XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    for (int attempt = 0; attempt < 40; ++attempt) {
        probe.drain();
        probe.tap(space, alt);
        const auto deadline = Clock::now() + 500ms;
        while (Clock::now() < deadline) {
            if (!probe.waitFor([](const xcb_generic_event_t* e) { return kind(e) == XCB_MAP_NOTIFY; },
                               100ms)) {
                continue;
            }
            const auto windows = TestSupport::viewableWindows(pid);
            if (!windows.empty()) {
                const xcb_window_t window = windows.front().id;
                probe.selectEvents(probe.root(), XCB_EVENT_MASK_NO_EVENT);
                probe.selectEvents(window, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
                probe.tap(space, alt);
                probe.waitFor([&](const xcb_generic_event_t* e) { return kind(e) == XCB_UNMAP_NOTIFY; }, 3s);
                return window;
            }
        }
    }
    return 0;
}

bool measure(Bench::XProbe& probe, pid_t pid, int presses, Series& series) {
    const std::uint8_t alt = probe.keycode(0xffe9);
    const std::uint8_t space = probe.keycode(0x20);
    const xcb_window_t panel = findPanel(probe, pid, space, alt);
    if (!panel) {
        std::fprintf(stderr, "no panel appeared for process %d\n", static_cast<int>(pid));
        return false;
    }
    const std::uint32_t damage = probe.watchDamage(panel);
    std::this_thread::sleep_for(200ms);
    for (int press = 0; press < presses; ++press) {
        probe.drain();
        probe.clearDamage(damage);
        probe.drain();
        probe.key(alt, true);
        const auto pressed = probe.key(space, true);
        std::optional<Clock::time_point> mapped, drawn;
        probe.waitFor(
            [&](const xcb_generic_event_t* event) {
                if (kind(event) == XCB_MAP_NOTIFY &&
                    reinterpret_cast<const xcb_map_notify_event_t*>(event)->window == panel) {
                    mapped = Clock::now();
                } else if (probe.isDamageNotify(event) && !drawn) {
                    drawn = Clock::now();
                }
                return mapped && drawn;
            },
            3s);
        probe.key(space, false);
        probe.key(alt, false);
        if (!mapped || !drawn) {
            std::fprintf(stderr, "press %d: the panel was %s\n", press, mapped ? "not drawn" : "not mapped");
            return false;
        }
        series.mapped.push_back(Bench::milliseconds(*mapped - pressed));
        series.drawn.push_back(Bench::milliseconds(*drawn - pressed));
        std::this_thread::sleep_for(30ms); // let the panel finish what it does once shown
        probe.drain();
        probe.tap(space, alt); // the toggle closes it
        if (!probe.waitFor([&](const xcb_generic_event_t* e) { return kind(e) == XCB_UNMAP_NOTIFY; }, 3s)) {
            std::fprintf(stderr, "press %d: the panel did not close\n", press);
            return false;
        }
        std::this_thread::sleep_for(60ms);
    }
    probe.unwatchDamage(damage);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const int presses = argc > 1 ? std::atoi(argv[1]) : 200;
    constexpr int rounds = 4;                 // alternating, so a change of load hits both alike
    QCoreApplication application(argc, argv); // for the installed application's process
    Bench::XProbe probe;
    TestSupport::LoopbackServer server;
    TestSupport::InstalledApplication installed(
        TestSupport::InstalledApplication::loopbackCatalog(server.url("")));
    installed.settings()->setBool("did_complete_onboarding", true);
    const auto environment = installed.environment().toStringList();
    std::vector<std::string> appEnvironment;
    for (const QString& variable : environment) {
        appEnvironment.push_back(variable.toStdString());
    }

    Series app, bare;
    for (int round = 0; round < rounds; ++round) {
        const int count = presses / rounds + (round < presses % rounds ? 1 : 0);
        {
            Bench::Child floor(Bench::sibling(argv[0], "bare_qt_panel"), {}, Bench::currentEnvironment());
            if (!measure(probe, floor.pid(), count, bare)) {
                return 1;
            }
        }
        {
            Bench::Child agent(installed.executable().string(), {},
                               Bench::withBenchAgentEnvironment(appEnvironment));
            if (!measure(probe, agent.pid(), count, app)) {
                return 1;
            }
        }
    }
    const auto appMapped = Bench::spreadOf(app.mapped), bareMapped = Bench::spreadOf(bare.mapped);
    const auto appDrawn = Bench::spreadOf(app.drawn), bareDrawn = Bench::spreadOf(bare.drawn);
    std::printf("Alt+Space -> panel mapped\n  Vellicor     %s\n  bare Qt      %s\n  ratio of medians %.2f\n",
                Bench::describe(appMapped).c_str(), Bench::describe(bareMapped).c_str(),
                appMapped.median / bareMapped.median);
    std::printf(
        "Alt+Space -> first drawn pixels\n  Vellicor     %s\n  bare Qt      %s\n  ratio of medians %.2f\n",
        Bench::describe(appDrawn).c_str(), Bench::describe(bareDrawn).c_str(),
        appDrawn.median / bareDrawn.median);
    return 0;
}
