// Launch to tray icon embedded: from posix_spawn to the tray's XEmbed reparent of the icon
// window, seen as a ReparentNotify by an X client of its own (monotonic clock, no polling); and
// on to the icon's first drawn pixels in the tray (damage on the embedded window).
// The installed agent and a bare Qt tray program (the floor) are launched alternately.
// Run inside scripts/desktop-session.sh:  launch_to_tray [launches=15]
#include "Platform/Defaults/UserDefaults.h"
#include "Probe/DesktopProbe.h"
#include "Support/InstalledApplication.h"
#include "Support/LoopbackServer.h"

#include <QCoreApplication>
#include <cstdio>
#include <thread>
#include <tuple>

using namespace std::chrono_literals;

namespace {

// Milliseconds from the launch to the embed and to the icon drawn.
std::optional<std::pair<double, double>> launch(Bench::XProbe& probe, const std::string& program,
                                                const std::vector<std::string>& environment) {
    probe.drain();
    Bench::Child child(program, {}, environment);
    const auto shown = Bench::waitForTrayIconDrawn(probe, 15s);
    if (!shown) {
        return std::nullopt;
    }
    const auto result = std::pair(Bench::milliseconds(shown->embedded - child.started()),
                                  Bench::milliseconds(shown->drawn - child.started()));
    std::this_thread::sleep_for(500ms); // its start-up finishes before it is asked to quit
    return result;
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

    std::vector<double> app, floor, appDrawn, floorDrawn;
    for (int i = -1; i < launches; ++i) { // the first of each warms the caches and is not counted
        const auto b = launch(probe, bare, Bench::currentEnvironment());
        const auto a =
            launch(probe, installed.executable().string(), Bench::withBenchAgentEnvironment(environment));
        if (!a || !b) {
            std::fprintf(stderr, "a tray icon was not embedded and drawn\n");
            return 1;
        }
        if (i >= 0) {
            floor.push_back(b->first);
            app.push_back(a->first);
            floorDrawn.push_back(b->second);
            appDrawn.push_back(a->second);
        }
    }
    for (const auto& [title, appFigures, floorFigures] :
         {std::tuple("launch -> tray icon embedded", &app, &floor),
          std::tuple("launch -> tray icon drawn", &appDrawn, &floorDrawn)}) {
        const auto appSpread = Bench::spreadOf(*appFigures), floorSpread = Bench::spreadOf(*floorFigures);
        std::printf("%s\n  Vellicor     %s\n  bare Qt      %s\n  ratio of medians %.2f\n", title,
                    Bench::describe(appSpread).c_str(), Bench::describe(floorSpread).c_str(),
                    appSpread.median / floorSpread.median);
    }
    return 0;
}
