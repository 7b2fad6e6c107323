// Idle memory of the tray agent, 3 s after its tray icon was embedded, beside a bare Qt tray
// program (the floor): resident and proportional figures from /proc/PID/smaps_rollup, what each
// mapping (shared library, heap) adds, and the libraries the agent maps that the floor does not.
// Then the same figures after one and after 51 open / answer / close cycles against a loopback
// provider, with a checkpoint every 50 and what each mapping gained: growth over the last 50
// means a leak. The first cycle's press also gives how long the first Alt+Space after start-up
// takes to map the panel. Between uses the HTTPS helper that answered waits with its connection
// (its figures are given too) until libcurl would no longer reuse it; the last figures are the
// agent's and the helpers' once that time is past.
// Run inside scripts/desktop-session.sh:  idle_memory [cycles=50]
#include "DezodiduvOdar/KeychainStore.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Http/HelperHttpTransport.h"
#include "Platform/Secrets/LibsecretSecretStore.h"
#include "Probe/DesktopProbe.h"
#include "Support/ChildProcesses.h"
#include "Support/InstalledApplication.h"
#include "Support/LoopbackServer.h"
#include "Support/RecordingLogger.h"
#include "Support/TestEnvironment.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <thread>

using namespace std::chrono_literals;
using Bench::Clock;

namespace {

void printMemory(const char* title, const Bench::Memory& memory) {
    std::printf("%-44s resident %7.1f MiB   proportional %7.1f MiB   anonymous %7.1f MiB\n", title,
                memory.rss / 1024.0, memory.pss / 1024.0, memory.anonymous / 1024.0);
}

// The resident figure split by kind, from /proc/PID/status (KiB): pages of mapped files (the
// libraries' code and data as read, fonts), private memory (heap, stacks, relocated library data)
// and shared memory (the window's image shared with the X server).
void printResidentKinds(const char* title, pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    long file = 0, anonymous = 0, shared = 0;
    for (std::string line; std::getline(status, line);) {
        std::sscanf(line.c_str(), "RssFile: %ld", &file);
        std::sscanf(line.c_str(), "RssAnon: %ld", &anonymous);
        std::sscanf(line.c_str(), "RssShmem: %ld", &shared);
    }
    std::printf("%-44s files    %7.1f MiB   private      %7.1f MiB   shared    %7.1f MiB\n", title,
                file / 1024.0, anonymous / 1024.0, shared / 1024.0);
}

// What each mapping holds in `after` beyond `before` (KiB), largest first: where memory went.
void printGrowth(const char* title, const std::map<std::string, Bench::Memory>& before,
                 const std::map<std::string, Bench::Memory>& after) {
    std::vector<std::pair<std::string, Bench::Memory>> grown;
    for (const auto& [name, memory] : after) {
        const auto other = before.find(name);
        Bench::Memory difference = memory;
        if (other != before.end()) {
            difference.rss -= other->second.rss;
            difference.pss -= other->second.pss;
            difference.anonymous -= other->second.anonymous;
        }
        if (difference.rss > 0) {
            grown.emplace_back(other == before.end() ? name + "  (new)" : name, difference);
        }
    }
    std::sort(grown.begin(), grown.end(),
              [](const auto& a, const auto& b) { return a.second.rss > b.second.rss; });
    std::printf("%s, by mapping (KiB)\n  %8s %8s %8s  %s\n", title, "Rss", "Pss", "Anon", "mapping");
    for (std::size_t i = 0; i < grown.size() && i < 20; ++i) {
        std::printf("  %8ld %8ld %8ld  %s\n", static_cast<long>(grown[i].second.rss),
                    static_cast<long>(grown[i].second.pss), static_cast<long>(grown[i].second.anonymous),
                    grown[i].first.c_str());
    }
}

// The agent's HTTPS helpers, with their memory.
void printHelpers(const char* title, pid_t agent) {
    std::size_t count = 0;
    for (const auto& child : TestSupport::childProcesses(agent)) {
        if (child.name == Platform::httpsHelperExecutableName && child.state != 'Z') {
            ++count;
            printMemory(title, Bench::memoryOf(static_cast<pid_t>(child.pid)).value_or(Bench::Memory{}));
        }
    }
    if (count == 0) {
        std::printf("%-44s none running\n", title);
    }
}

std::size_t occurrences(const std::string& text, const std::string& fragment) {
    std::size_t count = 0;
    for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) {
        ++count;
    }
    return count;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 15s) {
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms); // the log is a file: nothing to block on
    }
    return true;
}

// One open / answer / close: Alt+Space, an instruction, Return, the streamed answer, Escape.
// With mapped, also how long the press took to map a window (the panel).
bool cycle(Bench::XProbe& probe, TestSupport::InstalledApplication& app, pid_t pid, std::size_t done,
           std::optional<double>* mapped = nullptr) {
    const std::uint8_t space = probe.keycode(0x20);
    const std::uint8_t alt = probe.keycode(0xffe9);
    probe.drain();
    probe.key(alt, true);
    const Clock::time_point pressed = probe.key(space, true);
    probe.key(space, false);
    probe.key(alt, false);
    probe.sync();
    if (mapped) {
        const auto at = probe.waitFor(
            [](const xcb_generic_event_t* event) { return (event->response_type & 0x7f) == XCB_MAP_NOTIFY; },
            10s);
        if (at) {
            *mapped = std::chrono::duration<double, std::milli>(*at - pressed).count();
        }
    }
    if (!eventually([&] { return occurrences(app.log(), "] shown activated=true") > done; })) {
        return false;
    }
    TestSupport::typeText("hi");
    TestSupport::sendKeys("Return");
    if (!eventually([&] { return occurrences(app.log(), "Response received.") > done; })) {
        return false;
    }
    TestSupport::sendKeys("Escape");
    return eventually([&] { return TestSupport::viewableWindows(pid).empty(); });
}

} // namespace

int main(int argc, char** argv) {
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 50;
    QCoreApplication application(argc, argv);
    Bench::XProbe probe;
    probe.selectEvents(probe.root(), XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);

    std::map<std::string, Bench::Memory> floorMappings;
    Bench::Memory floor;
    {
        probe.drain();
        Bench::Child bare(Bench::sibling(argv[0], "bare_qt_tray"), {}, Bench::currentEnvironment());
        if (!Bench::waitForTrayEmbed(probe, 15s)) {
            std::fprintf(stderr, "the bare tray program's icon was not embedded\n");
            return 1;
        }
        std::this_thread::sleep_for(3s);
        floor = Bench::memoryOf(bare.pid()).value_or(Bench::Memory{});
        floorMappings = Bench::memoryByMapping(bare.pid());
        Bench::printMemoryByMapping("bare Qt tray", bare.pid(), 12);
    }

    TestSupport::LoopbackServer server;
    server.setResponder([](const TestSupport::RecordedRequest&) {
        return TestSupport::LoopbackResponse::eventStream(
            TestSupport::providerFixture("openai-chat-stream-include-usage.txt"), 512, 2ms);
    });
    TestSupport::InstalledApplication installed(
        TestSupport::InstalledApplication::loopbackCatalog(server.url("")));
    installed.settings()->setBool("did_complete_onboarding", true);
    installed.settings()->setString("ai_provider_current", "openai");
    TestSupport::RecordingLogger keychainLog;
    DezodiduvOdar::KeychainStore keychain{"com.vellicor.Vellicor", keychainLog,
                                          Platform::LibsecretSecretStore::shared()};
    keychain.save("openai_api_key", "sk-bench-not-a-real-key");
    std::vector<std::string> environment;
    for (const QString& variable : installed.environment().toStringList()) {
        environment.push_back(variable.toStdString());
    }

    int status = 0;
    {
        probe.drain();
        Bench::Child agent(installed.executable().string(), {},
                           Bench::withBenchAgentEnvironment(environment));
        if (!Bench::waitForTrayEmbed(probe, 15s)) {
            std::fprintf(stderr, "the agent's tray icon was not embedded\n");
            return 1;
        }
        std::this_thread::sleep_for(3s);
        const Bench::Memory idle = Bench::memoryOf(agent.pid()).value_or(Bench::Memory{});
        Bench::printMemoryByMapping("Vellicor", agent.pid(), 25);

        // What the agent maps beyond the floor, file by file.
        auto mappings = Bench::memoryByMapping(agent.pid());
        printGrowth("Vellicor beyond the floor", floorMappings, mappings);
        std::printf("\n");
        printMemory("bare Qt tray, idle 3 s after its icon", floor);
        printMemory("Vellicor, idle 3 s after its icon", idle);
        printResidentKinds("  of which", agent.pid());
        std::printf("%-44s resident %+7.1f MiB   proportional %+7.1f MiB\n", "Vellicor above the floor",
                    (idle.rss - floor.rss) / 1024.0, (idle.pss - floor.pss) / 1024.0);

        // The first press after start-up, which also builds the panel's widgets (the later presses
        // are measured by hotkey_panel_latency).
        std::optional<double> firstMapped;
        if (!installed.waitForLogLine("Global shortcut Ctrl+Alt+G for", 15s) ||
            !cycle(probe, installed, agent.pid(), 0, &firstMapped)) {
            std::fprintf(stderr, "the first open / answer / close did not complete:\n%s\n",
                         installed.log().c_str());
            return 1;
        }
        std::this_thread::sleep_for(3s);
        const Bench::Memory warm = Bench::memoryOf(agent.pid()).value_or(Bench::Memory{});
        if (firstMapped) {
            std::printf("%-44s %.1f ms\n", "first Alt+Space to panel mapped", *firstMapped);
        }
        printMemory("Vellicor after 1 cycle", warm);
        printResidentKinds("  of which", agent.pid());
        printHelpers("  its HTTPS helper, kept", agent.pid());
        const auto warmMappings = Bench::memoryByMapping(agent.pid());
        printGrowth("what the first cycle added", mappings, warmMappings);
        // A checkpoint every 50 cycles: a leak rises at each, a cache that fills once does not.
        for (int i = 1; i <= cycles; ++i) {
            if (!cycle(probe, installed, agent.pid(), static_cast<std::size_t>(i))) {
                std::fprintf(stderr, "cycle %d did not complete\n", i);
                status = 1;
                break;
            }
            if (i % 50 == 0 && i < cycles) {
                printMemory(("Vellicor after " + std::to_string(i + 1) + " cycles").c_str(),
                            Bench::memoryOf(agent.pid()).value_or(Bench::Memory{}));
            }
        }
        std::this_thread::sleep_for(3s);
        const Bench::Memory after = Bench::memoryOf(agent.pid()).value_or(Bench::Memory{});
        printMemory(("Vellicor after " + std::to_string(cycles + 1) + " cycles").c_str(), after);
        printResidentKinds("  of which", agent.pid());
        std::printf("%-44s resident %+7.1f MiB   proportional %+7.1f MiB   per cycle %+.2f KiB\n",
                    ("growth over the last " + std::to_string(cycles) + " cycles").c_str(),
                    (after.rss - warm.rss) / 1024.0, (after.pss - warm.pss) / 1024.0,
                    cycles > 0 ? static_cast<double>(after.rss - warm.rss) / cycles : 0.0);
        printGrowth("what the later cycles added", warmMappings, Bench::memoryByMapping(agent.pid()));
        printHelpers("  its HTTPS helper, kept", agent.pid());

        // Once libcurl would no longer reuse the kept connection, its helper is gone.
        std::this_thread::sleep_for(Platform::HelperHttpTransport::connectionReuseLimit + 5s);
        printMemory("Vellicor 2 min after the last answer",
                    Bench::memoryOf(agent.pid()).value_or(Bench::Memory{}));
        printResidentKinds("  of which", agent.pid());
        printHelpers("  its HTTPS helper", agent.pid());
    }
    keychain.remove("openai_api_key");
    return status;
}
