#pragma once

#include <cstdint>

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
};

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
