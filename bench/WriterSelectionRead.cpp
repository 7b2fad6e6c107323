// The accessibility read of a line selected in LibreOffice Writer, whose paragraph the focus
// search finds: Vellicor's reader (SelectionService over the agent's desktop services, from
// Writer's pid to the text) while Writer's window is active, and while another window is (as
// while the panel has the keyboard: Writer then reports its focus on a pane and the paragraph
// holding the caret is asked for); then the agent's own log line ("Selection detect ...
// elapsed=N ms", Alt+Space to the selection in the panel, whole ms). Writer starts slowly.
// Run inside scripts/desktop-session.sh:  writer_selection_read [reads=20]
#include "Platform/Accessibility/AtspiAccessibility.h"
#include "Platform/Clipboard/FakeClipboard.h"
#include "Platform/Clock/SystemClock.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Keyboard/FakeKeyboard.h"
#include "Platform/Pointer/FakeUserPresses.h"
#include "Platform/Processes/ProcProcessInspector.h"
#include "Platform/Windows/X11WindowSystem.h"
#include "Probe/DesktopProbe.h"
#include "Support/InstalledApplication.h"
#include "Support/LoopbackServer.h"
#include "Support/RecordingLogger.h"
#include "Support/WriterDocument.h"
#include "Vellicor/Selection/SelectionService.h"
#include "Vellicor/Selection/TargetAppClassifier.h"

#include <QCoreApplication>
#include <cstdio>
#include <regex>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using Bench::Clock;

namespace {

const std::string line = "Me and him goes to the theatre yesterday.";

std::vector<double> loggedReadTimes(const std::string& log) {
    static const std::regex found(
        R"(Selection detect \[[^\]]*\] first-pass hasSelection=true .* elapsed=(\d+)ms)");
    std::vector<double> times;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), found); it != std::sregex_iterator(); ++it) {
        times.push_back(std::stod((*it)[1]));
    }
    return times;
}

bool frontmostIs(pid_t pid) {
    return TestSupport::runProgram("xdotool", {"getactivewindow", "getwindowpid"}).trimmed().toLongLong() ==
           pid;
}

} // namespace

int main(int argc, char** argv) {
    const int reads = argc > 1 ? std::atoi(argv[1]) : 20;
    Platform::AtspiAccessibility::prepareProcess(); // as the agent: libatspi runs on its own thread
    QCoreApplication application(argc, argv);
    Bench::XProbe probe;
    TestSupport::WriterDocument writer("Dear team,\n" + line + "\nThanks.\n");
    if (!writer.waitUntilShown()) {
        std::fprintf(stderr, "Writer did not come up\n");
        return 1;
    }
    {
        // Keys reach Writer only once its document is loaded and has the focus.
        Platform::AtspiAccessibility accessibility(static_cast<std::int32_t>(getpid()));
        const auto application = accessibility.applicationElement(static_cast<std::int32_t>(writer.pid()));
        auto firstLine = [&] {
            auto focused =
                accessibility.copyAttribute(*application, Platform::AccessibleAttribute::focusedElement);
            auto* element = focused ? std::get_if<Platform::AccessibleElementRef>(&*focused) : nullptr;
            auto value = element && *element
                             ? accessibility.copyAttribute(**element, Platform::AccessibleAttribute::value)
                             : std::nullopt;
            return value && std::get_if<std::string>(&*value) &&
                   std::get<std::string>(*value) == "Dear team,";
        };
        for (auto deadline = Clock::now() + 60s; !firstLine() && Clock::now() < deadline;) {
            std::this_thread::sleep_for(50ms);
        }
    }
    TestSupport::sendKeys("ctrl+Home");
    TestSupport::sendKeys("Down");
    TestSupport::sendKeys("shift+End");
    std::this_thread::sleep_for(1s);

    const auto target = static_cast<std::int32_t>(writer.pid());
    const auto own = static_cast<std::int32_t>(getpid());
    std::vector<double> active, inactive;
    {
        Platform::AtspiAccessibility accessibility(own);
        Platform::FakeClipboard clipboard; // a read that finds the selection copies nothing
        Platform::FakeKeyboard keyboard;
        Platform::X11WindowSystem windows;
        Platform::ProcProcessInspector& processes = Platform::ProcProcessInspector::shared();
        Vellicor::TargetAppClassifier classifier(processes, windows);
        TestSupport::RecordingLogger logger;
        Platform::FakeUserPresses presses;
        Vellicor::LateCopyGuard lateCopies{presses};
        const Vellicor::SelectionPlatform platform{accessibility, clipboard, keyboard,
                                                   windows,       processes, Platform::SystemClock::shared(),
                                                   lateCopies};
        auto measure = [&](std::vector<double>& times) {
            for (int i = 0; i < reads + 1; ++i) { // the first read of each phase is not counted
                Vellicor::SelectionService service(platform, classifier, logger);
                const auto start = Clock::now();
                const auto result =
                    service.fetchSelection(target, false, own, std::string("BENCH"), true, {});
                if (i > 0) {
                    times.push_back(Bench::milliseconds(Clock::now() - start));
                }
                if (!result.context || result.context->selectedText != line) {
                    return false;
                }
                std::this_thread::sleep_for(50ms);
            }
            return true;
        };
        if (!measure(active)) {
            std::fprintf(stderr, "the reader found no selection in the active Writer\n");
            return 1;
        }
        Bench::Child other("/usr/bin/xterm", {"-geometry", "20x5+600+600"}, Bench::currentEnvironment());
        for (auto deadline = Clock::now() + 30s; !frontmostIs(other.pid()) && Clock::now() < deadline;) {
            std::this_thread::sleep_for(50ms);
        }
        std::this_thread::sleep_for(500ms); // Writer hears it lost the focus
        if (!measure(inactive)) {
            std::fprintf(stderr, "the reader found no selection while another window was active\n");
            return 1;
        }
    }
    for (auto deadline = Clock::now() + 30s; !frontmostIs(writer.pid()) && Clock::now() < deadline;) {
        std::this_thread::sleep_for(50ms);
    }

    TestSupport::LoopbackServer server;
    TestSupport::InstalledApplication installed(
        TestSupport::InstalledApplication::loopbackCatalog(server.url("")));
    installed.settings()->setBool("did_complete_onboarding", true);
    if (!installed.start() || !installed.waitForLogLine("Global shortcut Ctrl+Alt+G for")) {
        std::fprintf(stderr, "the agent did not start\n");
        return 1;
    }
    const std::uint8_t alt = probe.keycode(0xffe9), space = probe.keycode(0x20);
    for (int i = 0; i < reads + 1; ++i) { // the first read connects to the bus and is not counted
        probe.tap(space, alt);
        const auto deadline = Clock::now() + 10s;
        while (loggedReadTimes(installed.log()).size() < static_cast<std::size_t>(i + 1) &&
               Clock::now() < deadline) {
            std::this_thread::sleep_for(20ms); // the log is a file: nothing to block on
        }
        TestSupport::sendKeys("Escape");
        std::this_thread::sleep_for(400ms); // the focus goes back to Writer
    }
    auto app = loggedReadTimes(installed.log());
    if (app.size() < 2) {
        std::fprintf(stderr, "the agent logged no read of the selection:\n%s\n", installed.log().c_str());
        return 1;
    }
    app.erase(app.begin());
    installed.terminate();
    std::printf("accessibility read of a line selected in Writer, from its pid to the text\n"
                "  Writer's window active    %s\n  another window active     %s\n"
                "Alt+Space -> selection in the agent (its log, whole ms; %zu of %d found)\n"
                "  Vellicor                  %s\n",
                Bench::describe(Bench::spreadOf(active)).c_str(),
                Bench::describe(Bench::spreadOf(inactive)).c_str(), app.size(), reads,
                Bench::describe(Bench::spreadOf(app)).c_str());
    return 0;
}
