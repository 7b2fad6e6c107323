#pragma once

#include "Platform/Pointer/UserPresses.h"

#include <atomic>

namespace Platform {

// Presses the test makes as the user; counted only while counting runs.
class FakeUserPresses final : public UserPresses {
public:
    void start() override { ++listeners_; }
    void stop() override { --listeners_; }
    std::int64_t count() override { return count_; }
    std::int64_t recentCopies(std::chrono::milliseconds, std::int32_t) override { return copies_; }
    std::string fault() override { return broken_ ? "the connection to the display broke" : ""; }

    void press() {
        if (listeners_ > 0) {
            ++count_;
        }
    }
    // A copy chord, counted as recent until forgetCopies().
    void copy() {
        if (listeners_ > 0) {
            ++count_;
            ++copies_;
        }
    }
    void forgetCopies() { copies_ = 0; }
    void breakConnection() { broken_ = true; }
    bool counting() const { return listeners_ > 0; }

private:
    std::atomic<int> listeners_{0};
    std::atomic<std::int64_t> count_{0};
    std::atomic<std::int64_t> copies_{0};
    std::atomic<bool> broken_{false};
};

} // namespace Platform
