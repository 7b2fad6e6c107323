#pragma once

#include <chrono>
#include <functional>

namespace Platform {

// Time for code that polls and waits: the monotonic clock, a wait that keeps the GUI thread's
// event loop turning, and work deferred onto the GUI thread. Tests inject a virtual clock.
class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // On the GUI thread the event loop keeps turning (user input is held back) for that long;
    // on any other thread the thread sleeps. A negative duration counts as 0.
    virtual void pause(double seconds) = 0;
    // Runs work on the GUI thread after the delay.
    virtual void schedule(double seconds, std::function<void()> work) = 0;
};

// Seconds as a steady-clock duration, for deadlines.
inline std::chrono::steady_clock::duration seconds(double value) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(value));
}

} // namespace Platform
