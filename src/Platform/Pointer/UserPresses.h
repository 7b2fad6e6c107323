#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace Platform {

// Counts the key and pointer-button presses the user makes anywhere on the desktop while a
// program other than this one has the focus; the keys this process sends itself are not the
// user's. Callable from any thread.
class UserPresses {
public:
    virtual ~UserPresses() = default;
    // Counting runs from the first start() to the stop() that matches the last one; presses
    // outside it are not counted.
    virtual void start() = 0;
    virtual void stop() = 0;
    // The presses counted so far, every press the display handled before the call included.
    virtual std::int64_t count() = 0;
    // Of those, the copy chords (Ctrl+C, Ctrl+Shift+C, Ctrl+X, Ctrl+Insert, Shift+Delete) pressed
    // in the program with that pid (any, for 0), or where the program could not be told: the user
    // may be copying there. Counted from the moment before the user's press made at pressTime (X
    // server time, the clock of the presses themselves), or before now for 0: a busy desktop may
    // start the reading long after the press that asked for it.
    virtual std::int64_t recentCopies(std::chrono::milliseconds moment, std::uint32_t pressTime,
                                      std::int32_t pid) = 0;
    // Why presses are not counted (no display, no XInput 2.1, the connection broke); empty while
    // they are. Without counting, any press may have been made: callers assume the user acted.
    virtual std::string fault() = 0;
};

// Whether a copy chord made at copyTime falls within the moment before from, or after it; both
// X server times, which wrap around every 49.7 days.
constexpr bool withinLookBack(std::uint32_t copyTime, std::uint32_t from, std::chrono::milliseconds moment) {
    const auto since = static_cast<std::uint32_t>(from - static_cast<std::uint32_t>(moment.count()));
    return static_cast<std::int32_t>(copyTime - since) >= 0;
}

// Counting for as long as it lives.
class UserPressCounting {
public:
    explicit UserPressCounting(UserPresses& presses) : presses_(presses) { presses_.start(); }
    ~UserPressCounting() { presses_.stop(); }
    UserPressCounting(const UserPressCounting&) = delete;
    UserPressCounting& operator=(const UserPressCounting&) = delete;
    UserPresses& presses() const { return presses_; }

private:
    UserPresses& presses_;
};

} // namespace Platform
