// The accessibility read of a large selection in a GTK 4 text view (200 kB by default, all of
// it selected with Ctrl+A). GTK 4's main loop stops answering for seconds after Ctrl+A in such
// a text and after its window loses the focus, so these figures are mostly the view's own
// silence: Vellicor's reader (SelectionService over the agent's desktop services, from the
// view's pid to the text) while the view has the focus, then the agent's own log line ("Selection
// detect ... elapsed=N ms", from Alt+Space to the selection in the panel; the panel takes
// the focus from the view each time) with how many of the openings found it.
// Run inside scripts/desktop-session.sh:  gtk4_selection_read [reads=5] [kilobytes=200]
#include "Platform/Accessibility/AtspiAccessibility.h"
#include "Probe/DesktopProbe.h"
#include "Probe/SelectionReads.h"
#include "Support/InstalledApplication.h"
#include "Support/TestEnvironment.h"

#include <QCoreApplication>
#include <cstdio>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

int main(int argc, char** argv) {
    const int reads = argc > 1 ? std::atoi(argv[1]) : 5;
    const std::size_t size = (argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 200) * 1000;
    Platform::AtspiAccessibility::prepareProcess(); // as the agent: libatspi runs on its own thread
    QCoreApplication application(argc, argv);
    Bench::XProbe probe;
    std::string text;
    for (int line = 0; text.size() < size; ++line) {
        text += "Line " + std::to_string(line) + " of a long text, selected whole and read as one piece.\n";
    }
    text.resize(size);
    TestSupport::TemporaryDirectory scratch;
    const auto file = scratch.write("long.txt", text);
    Bench::Child view("/usr/bin/python3",
                      {std::string(VELLICOR_TEST_FIXTURES_DIR) + "/../Platform/Helpers/gtk4-text-view.py",
                       "@" + file.string()},
                      Bench::currentEnvironment());
    Bench::waitUntilFrontmost(view.pid(), 60s);
    const auto target = static_cast<std::int32_t>(view.pid());
    auto isWhole = [&](const std::string& read) { return read == text; };
    // The view selects its whole text, and shows it to accessibility, a while after Ctrl+A (on a
    // loaded machine seconds, and a Ctrl+A sent before its text view took the focus is lost):
    // the reads are timed once one has read it whole.
    for (auto [deadline, attempt] = std::pair{Bench::Clock::now() + 60s, 0};; ++attempt) {
        if (attempt % 10 == 0) {
            TestSupport::sendKeys("ctrl+a");
        }
        if (Bench::readerTimes(target, 0, isWhole, false)) {
            break;
        }
        if (Bench::Clock::now() > deadline) {
            std::fprintf(stderr, "the view's selection never read whole\n");
            return 1;
        }
        std::this_thread::sleep_for(500ms);
    }
    const auto reader = Bench::readerTimes(target, reads, isWhole);
    if (!reader) {
        std::fprintf(stderr, "the reader did not read the whole selection\n");
        return 1;
    }
    const auto app = Bench::agentReadTimes(probe, reads, 30s);
    if (!app) {
        return 1;
    }
    std::printf("accessibility read of %zu kB selected in a GTK 4 text view, from its pid to the text\n"
                "  Vellicor's reader         %s\n"
                "Alt+Space -> selection in the agent (its log, whole ms; %zu of %d found it)\n"
                "  Vellicor                  %s\n",
                size / 1000, Bench::describe(Bench::spreadOf(*reader)).c_str(), app->size(), reads,
                Bench::describe(Bench::spreadOf(*app)).c_str());
    return 0;
}
