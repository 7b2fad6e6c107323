/*
 * Measures desktop programs from a separate X connection and from /proc. XProbe connects to the
 * default screen, needs the DAMAGE extension, injects keys through XTest and waits for events by
 * sleeping on the connection's descriptor. waitForTrayEmbed and waitForTrayIconDrawn read root
 * substructure events, so the caller must select them and drain() before each Child is spawned;
 * otherwise stale events from an earlier run can satisfy the wait. Child owns a spawned process
 * and ends it when destroyed. memoryOf, memoryByMapping and printMemoryByMapping parse
 * smaps_rollup and smaps into KiB figures.
 */
#include "Probe/DesktopProbe.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <xcb/damage.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

// The process's own environment, copied by currentEnvironment.
extern char** environ;

namespace Bench {

double milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Takes the series by value so that sorting leaves the caller's vector unchanged; an empty series
// gives all zeros with count 0.
Spread spreadOf(std::vector<double> values) {
    Spread spread;
    spread.count = values.size();
    if (values.empty()) {
        return spread;
    }
    std::sort(values.begin(), values.end());
    // Percentile by linear interpolation between neighbours: for {1,2,3,4,5} and 0.1 the index is
    // 0.4, giving 1 + (2-1)·0.4 = 1.4; 0.5 lands exactly on index 2, giving 3.
    auto at = [&](double fraction) {
        const double index = fraction * static_cast<double>(values.size() - 1);
        const auto low = static_cast<std::size_t>(std::floor(index));
        // Clamped so that a fraction of 1 or a single-value series never reads past the end; with
        // one value every percentile is that value.
        const auto high = std::min(low + 1, values.size() - 1);
        return values[low] + (values[high] - values[low]) * (index - static_cast<double>(low));
    };
    spread.median = at(0.5);
    spread.p10 = at(0.1);
    spread.p90 = at(0.9);
    spread.min = values.front();
    spread.max = values.back();
    return spread;
}

std::string describe(const Spread& spread, const char* unit) {
    char text[200];
    std::snprintf(text, sizeof text, "median %7.2f %s  (p10 %.2f, p90 %.2f, min %.2f, max %.2f; n=%zu)",
                  spread.median, unit, spread.p10, spread.p90, spread.min, spread.max, spread.count);
    return text;
}

XProbe::XProbe() {
    int screenNumber = 0;
    // A null display name means the DISPLAY variable; screenNumber receives the screen it names.
    connection_ = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection_)) {
        throw std::runtime_error("no X display");
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // The roots iterator starts at screen 0, so it is stepped forward to the screen the display
    // named.
    for (int i = 0; i < screenNumber; ++i) {
        xcb_screen_next(&screens);
    }
    root_ = screens.data->root;
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(connection_, &xcb_damage_id);
    if (!damage || !damage->present) {
        throw std::runtime_error("the X server has no DAMAGE extension");
    }
    // DAMAGE event codes are offset by the extension's first event number; isDamageNotify depends
    // on this base.
    damageEventBase_ = damage->first_event;
    // The DAMAGE protocol requires a QueryVersion before its other requests; only the round trip
    // matters, so the reply is freed unread.
    std::free(xcb_damage_query_version_reply(
        connection_,
        xcb_damage_query_version(connection_, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION), nullptr));
}

XProbe::~XProbe() {
    xcb_disconnect(connection_);
}

std::uint8_t XProbe::keycode(std::uint32_t keysym) {
    // Builds a fresh keysym table on each call; the first keycode bound to the keysym is used, and
    // 0 when none is bound.
    std::unique_ptr<xcb_key_symbols_t, void (*)(xcb_key_symbols_t*)> symbols(
        xcb_key_symbols_alloc(connection_), xcb_key_symbols_free);
    std::unique_ptr<xcb_keycode_t, void (*)(void*)> codes(xcb_key_symbols_get_keycode(symbols.get(), keysym),
                                                          std::free);
    return codes ? codes.get()[0] : 0;
}

Clock::time_point XProbe::key(std::uint8_t keycode, bool press) {
    // CurrentTime with no delay makes the server apply the event at once; the time is taken after
    // the flush, when the request has left this client.
    xcb_test_fake_input(connection_, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME,
                        XCB_NONE, 0, 0, 0);
    xcb_flush(connection_);
    return Clock::now();
}

void XProbe::tap(std::uint8_t keycode, std::uint8_t modifier) {
    // Modifier down first and up last, then a round trip so that the server has handled all four
    // events before return.
    key(modifier, true);
    key(keycode, true);
    key(keycode, false);
    key(modifier, false);
    sync();
}

void XProbe::selectEvents(xcb_window_t window, std::uint32_t mask) {
    // Replaces this client's event mask on the window rather than adding to it; the round trip
    // makes the selection active before return.
    xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &mask);
    sync();
}

std::uint32_t XProbe::watchDamage(xcb_window_t window) {
    const xcb_damage_damage_t damage = xcb_generate_id(connection_);
    // NON_EMPTY reports once, when the damage region stops being empty; further drawing stays
    // silent until clearDamage empties it again.
    xcb_damage_create(connection_, damage, window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    sync();
    return damage;
}

void XProbe::clearDamage(std::uint32_t damage) {
    xcb_damage_subtract(connection_, damage, XCB_NONE, XCB_NONE);
    sync();
}

void XProbe::unwatchDamage(std::uint32_t damage) {
    xcb_damage_destroy(connection_, damage);
    sync();
}

bool XProbe::isDamageNotify(const xcb_generic_event_t* event) const {
    // The high bit marks events sent with SendEvent; masking it lets those match too.
    return (event->response_type & 0x7f) == damageEventBase_ + XCB_DAMAGE_NOTIFY;
}

std::optional<Clock::time_point> XProbe::waitFor(const std::function<bool(const xcb_generic_event_t*)>& test,
                                                 std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Every queued event is tested before the deadline is checked, so one already waiting is
        // found even after the timeout has run out.
        while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_)) {
            const auto received = Clock::now();
            std::unique_ptr<xcb_generic_event_t, void (*)(void*)> event(raw, std::free);
            if (test(event.get())) {
                return received;
            }
        }
        // Truncated to whole milliseconds, so less than 1 ms left ends the wait; the +1 on poll
        // keeps it from waking early, e.g. 15.7 ms left gives 15, so poll waits 16.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || xcb_connection_has_error(connection_)) {
            return std::nullopt;
        }
        pollfd descriptor{xcb_get_file_descriptor(connection_), POLLIN, 0};
        ::poll(&descriptor, 1, static_cast<int>(left.count()) + 1); // sleeps until the server speaks
    }
}

void XProbe::drain() {
    // The round trip makes every event caused by earlier requests arrive first, so all of them are
    // discarded.
    sync();
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        std::free(event);
    }
}

void XProbe::sync() {
    // A GetInputFocus reply comes back only after the server has processed every earlier request
    // on this connection.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

xcb_window_t XProbe::parentOf(xcb_window_t window) {
    std::unique_ptr<xcb_query_tree_reply_t, void (*)(void*)> tree(
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr), std::free);
    return tree ? tree->parent : 0;
}

Child::Child(const std::string& program, const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment) {
    // posix_spawn takes non-const pointers; the strings outlive the call, which only reads them.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& variable : environment) {
        envp.push_back(const_cast<char*>(variable.c_str()));
    }
    envp.push_back(nullptr);
    // Stamped just before the spawn, so launch times include the spawn itself.
    started_ = Clock::now();
    // No PATH search: program must be a path. envp replaces the environment entirely instead of
    // extending it.
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
        pid_ = -1;
        throw std::runtime_error("could not start " + program);
    }
}

Child::~Child() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // Up to 200 × 25 ms = 5 s for a clean exit after SIGTERM; then SIGKILL and a blocking wait
        // that reaps the process.
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                return;
            }
            ::usleep(25000);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

namespace {

// A window made on the root and moved into a window that is not itself a top-level (as the
// window manager's frames are): the tray's socket took it in.
bool isTrayEmbed(XProbe& probe, const xcb_generic_event_t* event) {
    if ((event->response_type & 0x7f) != XCB_REPARENT_NOTIFY) {
        return false;
    }
    const auto* reparent = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
    // Only reparents reported on the root's substructure, meaning the window was a top-level, and
    // only those into a window other than the root.
    if (reparent->event != probe.root() || reparent->parent == probe.root()) {
        return false;
    }
    // A window manager frame is a child of the root, so a frame reparent yields the root here; a
    // tray socket sits deeper. A vanished parent gives 0 and is rejected.
    const xcb_window_t grandparent = probe.parentOf(reparent->parent);
    return grandparent != 0 && grandparent != probe.root();
}

} // namespace

std::optional<Clock::time_point> waitForTrayEmbed(XProbe& probe, std::chrono::milliseconds timeout) {
    return probe.waitFor([&](const xcb_generic_event_t* event) { return isTrayEmbed(probe, event); },
                         timeout);
}

std::optional<TrayIconShown> waitForTrayIconDrawn(XProbe& probe, std::chrono::milliseconds timeout) {
    // Damage is watched from each top-level's creation, so pixels drawn before the embed are still
    // recorded.
    std::map<xcb_window_t, std::uint32_t> damages; // every new top-level, watched from its creation
    std::map<xcb_window_t, Clock::time_point> drawnAt;
    xcb_window_t icon = 0;
    TrayIconShown shown;
    const auto found = probe.waitFor(
        [&](const xcb_generic_event_t* event) {
            const auto type = event->response_type & 0x7f;
            if (type == XCB_CREATE_NOTIFY) {
                const auto* created = reinterpret_cast<const xcb_create_notify_event_t*>(event);
                // A window already watched is not given a second damage object.
                if (created->parent == probe.root() && !damages.contains(created->window)) {
                    damages[created->window] = probe.watchDamage(created->window);
                }
                return false;
            }
            if (probe.isDamageNotify(event)) {
                const auto* damage = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
                // try_emplace keeps the first drawing time of each window.
                drawnAt.try_emplace(damage->drawable, Clock::now());
                if (icon != 0 && damage->drawable == icon) {
                    shown.drawn = Clock::now();
                    return true;
                }
                return false;
            }
            // Only the first embed seen is taken as the icon.
            if (icon == 0 && isTrayEmbed(probe, event)) {
                icon = reinterpret_cast<const xcb_reparent_notify_event_t*>(event)->window;
                shown.embedded = Clock::now();
                // When the icon was drawn before its embed, both times are the embed's.
                if (drawnAt.contains(icon)) {
                    shown.drawn = shown.embedded;
                    return true;
                }
            }
            return false;
        },
        timeout);
    // Every damage object is destroyed, whether or not the icon was found; the round trip ensures
    // they are gone before return.
    for (const auto& [window, damage] : damages) {
        xcb_damage_destroy(probe.connection(), damage);
    }
    probe.sync();
    if (!found) {
        return std::nullopt;
    }
    return shown;
}

namespace {

// Fields missing from the input stay 0; firstLine, when given, receives and skips the header line.
Memory readRollup(std::istream& input, std::string* firstLine) {
    Memory memory;
    std::string line;
    if (firstLine) {
        std::getline(input, *firstLine);
    }
    while (std::getline(input, line)) {
        std::int64_t kilobytes = 0;
        // The literal colon keeps longer names such as "Pss_Anon:" from matching "Pss:".
        if (std::sscanf(line.c_str(), "Rss: %ld", &kilobytes) == 1) {
            memory.rss = kilobytes;
        } else if (std::sscanf(line.c_str(), "Pss: %ld", &kilobytes) == 1) {
            memory.pss = kilobytes;
        } else if (std::sscanf(line.c_str(), "Anonymous: %ld", &kilobytes) == 1) {
            memory.anonymous = kilobytes;
        }
    }
    return memory;
}

} // namespace

std::optional<Memory> memoryOf(pid_t pid) {
    std::ifstream input("/proc/" + std::to_string(pid) + "/smaps_rollup");
    // Fails when the file cannot be opened, e.g. after the process has exited.
    if (!input) {
        return std::nullopt;
    }
    return readRollup(input, nullptr);
}

// Sums every mapping by the last part of its path, so a library's several segments add into one
// entry, e.g. /usr/lib/libfoo.so becomes libfoo.so; names without a slash, such as "[heap]", are
// kept whole.
std::map<std::string, Memory> memoryByMapping(pid_t pid) {
    std::map<std::string, Memory> byMapping;
    std::ifstream input("/proc/" + std::to_string(pid) + "/smaps");
    std::string line;
    Memory* current = nullptr;
    while (std::getline(input, line)) {
        // A mapping's header: "start-end perms offset dev inode [path]".
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
            line.find('-') < line.find(' ')) {
            std::istringstream header(line);
            std::string range, permissions, offset, device, inode, path;
            header >> range >> permissions >> offset >> device >> inode;
            std::getline(header >> std::ws, path);
            if (path.empty()) {
                path = "[anon]";
            }
            const auto slash = path.rfind('/');
            current = &byMapping[slash == std::string::npos ? path : path.substr(slash + 1)];
            continue;
        }
        std::int64_t kilobytes = 0;
        // Field lines seen before the first header belong to no mapping and are skipped.
        if (!current) {
            continue;
        }
        if (std::sscanf(line.c_str(), "Rss: %ld", &kilobytes) == 1) {
            current->rss += kilobytes;
        } else if (std::sscanf(line.c_str(), "Pss: %ld", &kilobytes) == 1) {
            current->pss += kilobytes;
        } else if (std::sscanf(line.c_str(), "Anonymous: %ld", &kilobytes) == 1) {
            current->anonymous += kilobytes;
        }
    }
    return byMapping;
}

void printMemoryByMapping(const char* title, pid_t pid, std::size_t rows) {
    const auto byMapping = memoryByMapping(pid);
    std::vector<std::pair<std::string, Memory>> sorted(byMapping.begin(), byMapping.end());
    // Largest resident figure first; the order among equal figures is unspecified.
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.second.rss > b.second.rss; });
    std::int64_t libraries = 0;
    for (const auto& [name, memory] : sorted) {
        // Any name containing ".so" counts as one library, however many segments it mapped.
        libraries += name.find(".so") != std::string::npos ? 1 : 0;
    }
    std::printf("%s: resident by mapping (KiB; %ld shared libraries mapped)\n", title,
                static_cast<long>(libraries));
    std::printf("  %8s %8s %8s  %s\n", "Rss", "Pss", "Anon", "mapping");
    for (std::size_t i = 0; i < sorted.size() && i < rows; ++i) {
        std::printf("  %8ld %8ld %8ld  %s\n", static_cast<long>(sorted[i].second.rss),
                    static_cast<long>(sorted[i].second.pss), static_cast<long>(sorted[i].second.anonymous),
                    sorted[i].first.c_str());
    }
}

std::string sibling(const char* argv0, const std::string& name) {
    std::string self = argv0;
    char resolved[4096];
    // readlink writes no terminator, so the returned length bounds the copy; if it fails, argv0 is
    // used.
    const ssize_t length = ::readlink("/proc/self/exe", resolved, sizeof resolved - 1);
    if (length > 0) {
        self.assign(resolved, static_cast<std::size_t>(length));
    }
    // With no slash at all, rfind gives npos and npos + 1 wraps to 0, leaving just the name.
    return self.substr(0, self.rfind('/') + 1) + name;
}

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable) {
        environment.emplace_back(*variable);
    }
    return environment;
}

std::vector<std::string> withBenchAgentEnvironment(std::vector<std::string> environment) {
    if (const char* extra = std::getenv("BENCH_AGENT_ENV")) {
        std::istringstream assignments(extra);
        std::string assignment;
        // Assignments are split on whitespace, so a value containing a space cannot be passed;
        // they are appended after the existing variables.
        while (assignments >> assignment) {
            environment.push_back(assignment);
        }
    }
    return environment;
}

} // namespace Bench
