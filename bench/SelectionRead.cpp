// The accessibility read of a selection in mousepad: what the agent takes (its own log line,
// "Selection detect ... elapsed=N ms", from Alt+Space) beside a bare AT-SPI client reading the
// same selection (the focused object of mousepad's window, its selection range, the text).
// Run inside scripts/desktop-session.sh:  selection_read [reads=20]
#include "Platform/Defaults/UserDefaults.h"
#include "Probe/DesktopProbe.h"
#include "Support/InstalledApplication.h"
#include "Support/LoopbackServer.h"
#include "Support/TestEnvironment.h"

#include <QCoreApplication>
#include <atspi/atspi.h>
#include <cstdio>
#include <fstream>
#include <regex>
#include <thread>

using namespace std::chrono_literals;
using Bench::Clock;

namespace {

template <class T> struct Unref {
    void operator()(T* object) const {
        if (object) {
            g_object_unref(object);
        }
    }
};
template <class T> using Ref = std::unique_ptr<T, Unref<T>>;

AtspiAccessible* applicationOf(pid_t pid) {
    Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    const gint count = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop.get(), i, nullptr);
        if (application && static_cast<pid_t>(atspi_accessible_get_process_id(application, nullptr)) == pid) {
            return application;
        }
        if (application) {
            g_object_unref(application);
        }
    }
    return nullptr;
}

// What a bare client does: the focused object below the application (one Collection call), its
// first selection range and that text.
std::optional<std::string> readSelection(AtspiAccessible* application) {
    Ref<AtspiCollection> collection(atspi_accessible_get_collection_iface(application));
    if (!collection) {
        return std::nullopt;
    }
    Ref<AtspiStateSet> states(atspi_state_set_new(nullptr));
    atspi_state_set_add(states.get(), ATSPI_STATE_FOCUSED);
    Ref<AtspiMatchRule> rule(atspi_match_rule_new(
        states.get(), ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
        ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
    GArray* matches = atspi_collection_get_matches(collection.get(), rule.get(),
                                                   ATSPI_Collection_SORT_ORDER_CANONICAL, 0, TRUE, nullptr);
    if (!matches) {
        return std::nullopt;
    }
    std::optional<std::string> text;
    for (guint i = 0; i < matches->len; ++i) {
        Ref<AtspiAccessible> match(g_array_index(matches, AtspiAccessible*, i));
        Ref<AtspiText> textInterface(match ? atspi_accessible_get_text_iface(match.get()) : nullptr);
        if (text || !textInterface) {
            continue;
        }
        std::unique_ptr<AtspiRange, void (*)(void*)> range(
            atspi_text_get_selection(textInterface.get(), 0, nullptr), g_free);
        if (range && range->end_offset > range->start_offset) {
            gchar* selected =
                atspi_text_get_text(textInterface.get(), range->start_offset, range->end_offset, nullptr);
            text = selected ? selected : "";
            g_free(selected);
        }
    }
    g_array_free(matches, TRUE);
    return text;
}

std::vector<double> loggedReadTimes(const std::string& log) {
    static const std::regex line(
        R"(Selection detect \[[^\]]*\] first-pass hasSelection=true .* elapsed=(\d+)ms)");
    std::vector<double> times;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
        times.push_back(std::stod((*it)[1]));
    }
    return times;
}

} // namespace

int main(int argc, char** argv) {
    const int reads = argc > 1 ? std::atoi(argv[1]) : 20;
    QCoreApplication application(argc, argv);
    Bench::XProbe probe;
    TestSupport::TemporaryDirectory scratch;
    const std::string file = (scratch.path() / "notes.txt").string();
    std::ofstream(file) << "The selected sentence a person asks about, in a plain text editor.\n";
    Bench::Child editor("/usr/bin/mousepad", {file}, Bench::currentEnvironment());
    std::this_thread::sleep_for(3s); // its window and accessible tree
    TestSupport::sendKeys("ctrl+a");
    std::this_thread::sleep_for(500ms);

    atspi_init();
    Ref<AtspiAccessible> mousepad(applicationOf(editor.pid()));
    if (!mousepad || !readSelection(mousepad.get())) {
        std::fprintf(stderr, "mousepad's selection is not readable through AT-SPI\n");
        return 1;
    }
    std::vector<double> bare;
    for (int i = 0; i < reads; ++i) {
        const auto start = Clock::now();
        const auto text = readSelection(mousepad.get());
        bare.push_back(Bench::milliseconds(Clock::now() - start));
        if (!text) {
            std::fprintf(stderr, "a bare read found no selection\n");
            return 1;
        }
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
        std::this_thread::sleep_for(400ms); // the focus goes back to mousepad
    }
    auto app = loggedReadTimes(installed.log());
    if (app.size() < 2) {
        std::fprintf(stderr, "the agent logged no read of the selection:\n%s\n", installed.log().c_str());
        return 1;
    }
    app.erase(app.begin());
    installed.terminate();
    const auto appSpread = Bench::spreadOf(app), bareSpread = Bench::spreadOf(bare);
    std::printf("accessibility read of a mousepad selection\n  Vellicor (log, whole ms)  %s\n"
                "  bare AT-SPI client        %s\n  ratio of medians %.2f\n",
                Bench::describe(appSpread).c_str(), Bench::describe(bareSpread).c_str(),
                appSpread.median / bareSpread.median);
    return 0;
}
