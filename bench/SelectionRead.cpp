// The accessibility read of a selection in mousepad, the same span on both sides: the agent's
// reader (SelectionService over the agent's own desktop services, called as its worker calls it,
// from mousepad's pid to the text) beside a bare AT-SPI client doing the calls such a read needs
// (mousepad's application from its pid, the focused object below it in one Collection call, its
// first selection range, that text). For the whole path, the agent's own log line ("Selection
// detect ... elapsed=N ms", from Alt+Space to the selection in the panel, whole ms) is printed
// beside them. The two readers take turns, so a busy machine weighs on both alike. Run inside
// scripts/desktop-session.sh:  selection_read [reads=20]
#include "Platform/Accessibility/AtspiAccessibility.h"
#include "Probe/DesktopProbe.h"
#include "Probe/SelectionReads.h"
#include "Support/InstalledApplication.h"
#include "Support/TestEnvironment.h"

#include <QCoreApplication>
#include <algorithm>
#include <atspi/atspi.h>
#include <cstdio>
#include <fstream>
#include <thread>
#include <unistd.h>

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

} // namespace

int main(int argc, char** argv) {
    const int reads = argc > 1 ? std::atoi(argv[1]) : 20;
    Platform::AtspiAccessibility::prepareProcess(); // as the agent: libatspi runs on its own thread
    QCoreApplication application(argc, argv);
    Bench::XProbe probe;
    TestSupport::TemporaryDirectory scratch;
    const std::string file = (scratch.path() / "notes.txt").string();
    std::ofstream(file) << "The selected sentence a person asks about, in a plain text editor.\n";
    Bench::Child editor("/usr/bin/mousepad", {file}, Bench::currentEnvironment());
    atspi_init();
    // Its window, its accessible tree and the Ctrl+A come late on a loaded machine: the keys are
    // sent again until the selection reads.
    Ref<AtspiAccessible> mousepad;
    for (const auto deadline = Clock::now() + 60s;;) {
        TestSupport::sendKeys("ctrl+a");
        mousepad.reset(applicationOf(editor.pid()));
        if (mousepad && readSelection(mousepad.get())) {
            break;
        }
        if (Clock::now() > deadline) {
            std::fprintf(stderr, "mousepad's selection is not readable through AT-SPI\n");
            return 1;
        }
        std::this_thread::sleep_for(500ms);
    }
    // The sides take turns, a few reads each, so both meet the same load on a busy machine; each
    // reads in a turn of its own, as libatspi is not shared between threads at once.
    constexpr int turn = 5;
    std::vector<double> bare, reader;
    for (int done = 0; done < reads; done += turn) {
        const int count = std::min(turn, reads - done);
        for (int i = 0; i < count; ++i) {
            const auto start = Clock::now();
            Ref<AtspiAccessible> found(applicationOf(editor.pid()));
            const auto text = found ? readSelection(found.get()) : std::nullopt;
            bare.push_back(Bench::milliseconds(Clock::now() - start));
            if (!text) {
                std::fprintf(stderr, "a bare read found no selection\n");
                return 1;
            }
            std::this_thread::sleep_for(50ms);
        }
        const auto times = Bench::readerTimes(static_cast<std::int32_t>(editor.pid()), count,
                                              [](const std::string& text) { return !text.empty(); });
        if (!times) {
            std::fprintf(stderr, "the agent's reader found no selection\n");
            return 1;
        }
        reader.insert(reader.end(), times->begin(), times->end());
    }
    const auto app = Bench::agentReadTimes(probe, reads);
    if (!app) {
        return 1;
    }
    const auto appSpread = Bench::spreadOf(*app), bareSpread = Bench::spreadOf(bare);
    const auto readerSpread = Bench::spreadOf(reader);
    std::printf("accessibility read of a mousepad selection, from its pid to the text\n"
                "  Vellicor's reader         %s\n  bare AT-SPI client        %s\n  ratio of medians %.2f\n"
                "Alt+Space -> selection in the agent (its log, whole ms)\n  Vellicor                  %s\n",
                Bench::describe(readerSpread).c_str(), Bench::describe(bareSpread).c_str(),
                readerSpread.median / bareSpread.median, Bench::describe(appSpread).c_str());
    return 0;
}
