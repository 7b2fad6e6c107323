// The accessibility read of a line selected in LibreOffice Writer, whose paragraph the focus
// search finds: Vellicor's reader (SelectionService over the agent's desktop services, from
// Writer's pid to the text) while Writer's window is active, and while another window is (as
// while the panel has the keyboard: Writer then reports its focus on a pane and the paragraph
// holding the caret is asked for); then the agent's own log line ("Selection detect ...
// elapsed=N ms", Alt+Space to the selection in the panel, whole ms). Writer starts slowly.
// Run inside scripts/desktop-session.sh:  writer_selection_read [reads=20]
#include "Platform/Accessibility/AtspiAccessibility.h"
#include "Probe/DesktopProbe.h"
#include "Probe/SelectionReads.h"
#include "Support/InstalledApplication.h"
#include "Support/OfficeDocument.h"

#include <QCoreApplication>
#include <cstdio>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const std::string line = "Me and him goes to the theatre yesterday.";

} // namespace

int main(int argc, char** argv) {
    const int reads = argc > 1 ? std::atoi(argv[1]) : 20;
    Platform::AtspiAccessibility::prepareProcess(); // as the agent: libatspi runs on its own thread
    QCoreApplication application(argc, argv);
    Bench::XProbe probe;
    TestSupport::OfficeDocument writer("Dear team,\n" + line + "\nThanks.\n");
    {
        // Keys reach Writer only once its document is loaded and has the focus.
        Platform::AtspiAccessibility accessibility(static_cast<std::int32_t>(getpid()));
        if (!writer.waitUntilReady(accessibility, "Dear team,")) {
            std::fprintf(stderr, "Writer did not come up\n");
            return 1;
        }
    }
    TestSupport::sendKeys("ctrl+Home");
    TestSupport::sendKeys("Down");
    TestSupport::sendKeys("shift+End");
    std::this_thread::sleep_for(1s);

    const auto target = static_cast<std::int32_t>(writer.pid());
    auto isTheLine = [](const std::string& text) { return text == line; };
    const auto active = Bench::readerTimes(target, reads, isTheLine);
    if (!active) {
        std::fprintf(stderr, "the reader found no selection in the active Writer\n");
        return 1;
    }
    std::optional<std::vector<double>> inactive;
    {
        Bench::Child other("/usr/bin/xterm", {"-geometry", "20x5+600+600"}, Bench::currentEnvironment());
        Bench::waitUntilFrontmost(other.pid(), 30s);
        std::this_thread::sleep_for(500ms); // Writer hears it lost the focus
        inactive = Bench::readerTimes(target, reads, isTheLine);
    }
    if (!inactive) {
        std::fprintf(stderr, "the reader found no selection while another window was active\n");
        return 1;
    }
    Bench::waitUntilFrontmost(writer.pid(), 30s);
    const auto app = Bench::agentReadTimes(probe, reads);
    if (!app) {
        return 1;
    }
    std::printf("accessibility read of a line selected in Writer, from its pid to the text\n"
                "  Writer's window active    %s\n  another window active     %s\n"
                "Alt+Space -> selection in the agent (its log, whole ms; %zu of %d found)\n"
                "  Vellicor                  %s\n",
                Bench::describe(Bench::spreadOf(*active)).c_str(),
                Bench::describe(Bench::spreadOf(*inactive)).c_str(), app->size(), reads,
                Bench::describe(Bench::spreadOf(*app)).c_str());
    return 0;
}
