#pragma once

// Measuring a desktop program from outside, as a person's desktop sees it: an X client of its
// own that types through XTest and blocks on the server's map, reparent and damage events
// (never polling), timed on the monotonic clock; memory from /proc; small statistics.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>
#include <xcb/xcb.h>

namespace Bench {

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration duration);

// Median and spread of a series.
struct Spread {
    std::size_t count = 0;
    double median = 0, p10 = 0, p90 = 0, min = 0, max = 0;
};
Spread spreadOf(std::vector<double> values);
std::string describe(const Spread& spread, const char* unit = "ms");

class XProbe {
public:
    XProbe();
    ~XProbe();
    XProbe(const XProbe&) = delete;
    XProbe& operator=(const XProbe&) = delete;

    xcb_connection_t* connection() const { return connection_; }
    xcb_window_t root() const { return root_; }

    std::uint8_t keycode(std::uint32_t keysym);
    // Sends the key event and flushes; answers when it left this client.
    Clock::time_point key(std::uint8_t keycode, bool press);
    void tap(std::uint8_t keycode, std::uint8_t modifier);

    void selectEvents(xcb_window_t window, std::uint32_t mask);
    // A damage object on the window that reports when its damage becomes non-empty.
    std::uint32_t watchDamage(xcb_window_t window);
    void clearDamage(std::uint32_t damage);
    void unwatchDamage(std::uint32_t damage);
    bool isDamageNotify(const xcb_generic_event_t* event) const;

    // Blocks until an event satisfies the test (or the timeout runs out); answers when the
    // event was read. Events that fail the test are dropped.
    std::optional<Clock::time_point> waitFor(const std::function<bool(const xcb_generic_event_t*)>& test,
                                             std::chrono::milliseconds timeout);
    void drain();
    void sync();
    // The window's parent; 0 when it is gone.
    xcb_window_t parentOf(xcb_window_t window);

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    std::uint8_t damageEventBase_ = 0;
};

// A program started with posix_spawn in the given environment; SIGTERM and a wait at the end.
class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& arguments,
          const std::vector<std::string>& environment);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return pid_; }
    Clock::time_point started() const { return started_; }

private:
    pid_t pid_ = -1;
    Clock::time_point started_;
};

// Blocks until a window of this desktop's tray is given a new child after `since` (the XEmbed
// reparent of a tray icon); answers when that happened.
std::optional<Clock::time_point> waitForTrayEmbed(XProbe& probe, std::chrono::milliseconds timeout);

// The same embed, and when the icon's first pixels were drawn in it (damage on the embedded
// window, or the embed itself when it was drawn before). Needs substructure events on the root
// from before the program makes its windows.
struct TrayIconShown {
    Clock::time_point embedded, drawn;
};
std::optional<TrayIconShown> waitForTrayIconDrawn(XProbe& probe, std::chrono::milliseconds timeout);

// From /proc/PID/smaps_rollup, in KiB.
struct Memory {
    std::int64_t rss = 0, pss = 0, anonymous = 0;
};
std::optional<Memory> memoryOf(pid_t pid);
// What each mapped file adds to the resident and proportional figures (KiB), from /proc/PID/smaps;
// anonymous memory under "[anon]", the heap under "[heap]".
std::map<std::string, Memory> memoryByMapping(pid_t pid);
void printMemoryByMapping(const char* title, pid_t pid, std::size_t rows);

std::string sibling(const char* argv0, const std::string& name); // a program beside this one
std::vector<std::string> currentEnvironment();
// The agent's environment plus the assignments in $BENCH_AGENT_ENV (space-separated), for
// comparing variants of one build, e.g. BENCH_AGENT_ENV=LD_PRELOAD=libcurl.so.4.
std::vector<std::string> withBenchAgentEnvironment(std::vector<std::string> environment);

} // namespace Bench
