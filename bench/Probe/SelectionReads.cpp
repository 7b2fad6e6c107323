/*
 * Times selection reads for the benchmarks in three ways: SelectionService run in this process
 * against a target pid, the installed agent driven by Alt+Space with its own logged figures
 * parsed, and a poll of xdotool for the active window's pid. The overload taking a string
 * predicate only wraps it into the one that judges the whole SelectionResult. Both timed series
 * drop their first read, which pays for connecting to the bus. agentReadTimes relies on
 * loggedReadTimes to count how many reads the agent has finished so far.
 */
#include "Probe/SelectionReads.h"

#include "Platform/Accessibility/AtspiAccessibility.h"
#include "Platform/Clipboard/FakeClipboard.h"
#include "Platform/Clock/SystemClock.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Keyboard/FakeKeyboard.h"
#include "Platform/Pointer/FakeUserPresses.h"
#include "Platform/Processes/ProcProcessInspector.h"
#include "Platform/Windows/X11WindowSystem.h"
#include "Support/InstalledApplication.h"
#include "Support/LoopbackServer.h"
#include "Support/RecordingLogger.h"
#include "Vellicor/Selection/SelectionService.h"
#include "Vellicor/Selection/TargetAppClassifier.h"

#include <cstdio>
#include <regex>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace Bench {

namespace {

// Collects, in log order, the elapsed figure of every line reporting a first pass that found a
// selection. Lines with hasSelection=false do not match, so a read that found nothing adds no
// time, and only whole milliseconds are captured.
std::vector<double> loggedReadTimes(const std::string& log) {
    // Static, so the pattern is compiled once, since agentReadTimes calls this every 20 ms while
    // it waits.
    static const std::regex line(
        R"(Selection detect \[[^\]]*\] first-pass hasSelection=true .* elapsed=(\d+)ms)");
    std::vector<double> times;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
        times.push_back(std::stod((*it)[1]));
    }
    return times;
}

} // namespace

std::optional<std::vector<double>> readerTimes(std::int32_t target, int reads,
                                               const std::function<bool(const std::string&)>& expected,
                                               bool report) {
    return readerTimes(
        target, reads,
        [&expected](const Vellicor::SelectionResult& result) {
            // A result without a context is a failed read; the predicate only ever sees text that
            // was found.
            return result.context && expected(result.context->selectedText);
        },
        report);
}

std::optional<std::vector<double>>
readerTimes(std::int32_t target, int reads,
            const std::function<bool(const Vellicor::SelectionResult&)>& expected, bool report) {
    const auto own = static_cast<std::int32_t>(getpid());
    Platform::AtspiAccessibility accessibility(own);
    Platform::FakeClipboard clipboard; // a read that finds the selection copies nothing
    Platform::FakeKeyboard keyboard;
    Platform::X11WindowSystem windows;
    Platform::ProcProcessInspector& processes = Platform::ProcProcessInspector::shared();
    Vellicor::TargetAppClassifier classifier(processes, windows);
    TestSupport::RecordingLogger logger;
    Platform::FakeUserPresses presses;
    Vellicor::LateCopyGuard lateCopies{presses};
    // The platform is built once and shared by every service the loop creates, so its setup falls
    // on the first read, which is not counted.
    const Vellicor::SelectionPlatform platform{
        accessibility, clipboard, keyboard, windows, processes, Platform::SystemClock::shared(), lateCopies};
    std::vector<double> times;
    // One read more than asked, the first timed but not kept: reads=5 makes 6 fetches and returns
    // 5 times.
    for (int i = 0; i < reads + 1; ++i) {
        Vellicor::SelectionService service(platform, classifier, logger);
        const auto start = Clock::now();
        const auto result = service.fetchSelection(target, false, own, std::string("BENCH"), true, {});
        const double elapsed = milliseconds(Clock::now() - start);
        if (i > 0) {
            times.push_back(elapsed);
        }
        // The uncounted first read is checked too; any failed read returns none, and `report` only
        // decides whether the details reach standard error.
        if (!expected(result)) {
            if (!report) {
                return std::nullopt;
            }
            // What the reader saw, for the report of the failed read.
            std::fprintf(
                stderr, "read %d found %s in %.1f ms:\n", i,
                result.context
                    ? ("a text of " + std::to_string(result.context->selectedText.size()) + " bytes").c_str()
                    : "nothing",
                elapsed);
            for (const auto& line : logger.lines()) {
                std::fprintf(stderr, "  %s\n", line.c_str());
            }
            return std::nullopt;
        }
        std::this_thread::sleep_for(50ms);
    }
    return times;
}

std::optional<std::vector<double>> agentReadTimes(XProbe& probe, int reads, std::chrono::milliseconds wait) {
    TestSupport::LoopbackServer server;
    TestSupport::InstalledApplication installed(
        TestSupport::InstalledApplication::loopbackCatalog(server.url("")));
    // Onboarding is marked done before start, and taps begin only once the shortcut's registration
    // line is in the log.
    installed.settings()->setBool("did_complete_onboarding", true);
    if (!installed.start() || !installed.waitForLogLine("Global shortcut Ctrl+Alt+G for")) {
        std::fprintf(stderr, "the agent did not start\n");
        return std::nullopt;
    }
    // X keysyms for the left Alt key and space, turned into this display's keycodes.
    const std::uint8_t alt = probe.keycode(0xffe9), space = probe.keycode(0x20);
    for (int i = 0; i < reads + 1; ++i) { // the first read connects to the bus and is not counted
        probe.tap(space, alt);
        const auto deadline = Clock::now() + wait;
        // Waits for i + 1 matching lines, this tap's read (after the third tap, three lines); on
        // timeout the loop goes on and the result just holds fewer times.
        while (loggedReadTimes(installed.log()).size() < static_cast<std::size_t>(i + 1) &&
               Clock::now() < deadline) {
            std::this_thread::sleep_for(20ms); // the log is a file: nothing to block on
        }
        TestSupport::sendKeys("Escape");
        std::this_thread::sleep_for(400ms); // the focus goes back to the program
    }
    auto times = loggedReadTimes(installed.log());
    // Fewer than two times means no read survives dropping the first.
    if (times.size() < 2) {
        std::fprintf(stderr, "the agent logged no read of the selection:\n%s\n", installed.log().c_str());
        return std::nullopt;
    }
    times.erase(times.begin());
    installed.terminate();
    return times;
}

bool waitUntilFrontmost(std::int64_t pid, std::chrono::milliseconds timeout) {
    auto frontmost = [pid] {
        return TestSupport::runProgram("xdotool", {"getactivewindow", "getwindowpid"})
                   .trimmed()
                   .toLongLong() == pid;
    };
    // The window is checked before the deadline, so a zero timeout still returns true when the
    // program is already frontmost.
    for (const auto deadline = Clock::now() + timeout; !frontmost();) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

} // namespace Bench
