// Launch to tray icon embedded: from posix_spawn to the tray's XEmbed reparent of the icon
// window, seen as a ReparentNotify by an X client of its own (monotonic clock, no polling).
// The installed agent and a bare Qt tray program (the floor) are launched alternately.
// Run inside scripts/desktop-session.sh:  launch_to_tray [launches=15]
#include "Platform/Defaults/UserDefaults.h"
#include "Probe/DesktopProbe.h"
#include "Support/InstalledApplication.h"
#include "Support/LoopbackServer.h"

#include <QCoreApplication>
#include <cstdio>
#include <thread>

using namespace std::chrono_literals;

namespace {

std::optional<double> launch(Bench::XProbe& probe, const std::string& program,
                             const std::vector<std::string>& environment) {
    probe.drain();
    Bench::Child child(program, {}, environment);
    const auto embedded = Bench::waitForTrayEmbed(probe, 15s);
    if (!embedded) {
        return std::nullopt;
    }
    const double elapsed = Bench::milliseconds(*embedded - child.started());
    std::this_thread::sleep_for(500ms); // its start-up finishes before it is asked to quit
    return elapsed;
}

} // namespace

int main(int argc, char** argv) {
    const int launches = argc > 1 ? std::atoi(argv[1]) : 15;
    QCoreApplication application(argc, argv);
    Bench::XProbe probe;
    probe.selectEvents(probe.root(), XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    TestSupport::LoopbackServer server;
    TestSupport::InstalledApplication installed(
        TestSupport::InstalledApplication::loopbackCatalog(server.url("")));
    installed.settings()->setBool("did_complete_onboarding", true);
    std::vector<std::string> environment;
    for (const QString& variable : installed.environment().toStringList()) {
        environment.push_back(variable.toStdString());
    }
    const std::string bare = Bench::sibling(argv[0], "bare_qt_tray");

    std::vector<double> app, floor;
    for (int i = -1; i < launches; ++i) { // the first of each warms the caches and is not counted
        const auto b = launch(probe, bare, Bench::currentEnvironment());
        const auto a =
            launch(probe, installed.executable().string(), Bench::withBenchAgentEnvironment(environment));
        if (!a || !b) {
            std::fprintf(stderr, "a tray icon was not embedded\n");
            return 1;
        }
        if (i >= 0) {
            floor.push_back(*b);
            app.push_back(*a);
        }
    }
    const auto appSpread = Bench::spreadOf(app), floorSpread = Bench::spreadOf(floor);
    std::printf(
        "launch -> tray icon embedded\n  Vellicor     %s\n  bare Qt      %s\n  ratio of medians %.2f\n",
        Bench::describe(appSpread).c_str(), Bench::describe(floorSpread).c_str(),
        appSpread.median / floorSpread.median);
    return 0;
}
