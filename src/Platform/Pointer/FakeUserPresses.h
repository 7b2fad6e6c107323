#pragma once

#include "Platform/Pointer/UserPresses.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace Platform {

// Presses the test makes as the user; counted only while counting runs. The X server's clock is
// the test's: it stands still until advanced.
class FakeUserPresses final : public UserPresses {
public:
    void start() override { ++listeners_; }
    void stop() override { --listeners_; }
    std::int64_t count() override { return count_; }
    std::int64_t recentCopies(std::chrono::milliseconds moment, std::uint32_t pressTime,
                              std::int32_t) override {
        std::lock_guard lock(mutex_);
        const std::uint32_t from = pressTime != 0 ? pressTime : serverTime_;
        return std::count_if(copiesAt_.begin(), copiesAt_.end(),
                             [&](std::uint32_t at) { return withinLookBack(at, from, moment); });
    }
    std::string fault() override { return broken_ ? "the connection to the display broke" : ""; }

    void press() {
        if (listeners_ > 0) {
            ++count_;
        }
    }
    // A copy chord, made now on the server's clock; remembered until forgetCopies().
    void copy() {
        if (listeners_ > 0) {
            ++count_;
            std::lock_guard lock(mutex_);
            copiesAt_.push_back(serverTime_);
        }
    }
    void forgetCopies() {
        std::lock_guard lock(mutex_);
        copiesAt_.clear();
    }
    // The server's clock, in milliseconds; it starts far from 0 (X's "no time").
    std::uint32_t serverTime() {
        std::lock_guard lock(mutex_);
        return serverTime_;
    }
    void advance(std::chrono::milliseconds by) {
        std::lock_guard lock(mutex_);
        serverTime_ += static_cast<std::uint32_t>(by.count());
    }
    void breakConnection() { broken_ = true; }
    bool counting() const { return listeners_ > 0; }

private:
    std::atomic<int> listeners_{0};
    std::atomic<std::int64_t> count_{0};
    std::mutex mutex_;
    std::vector<std::uint32_t> copiesAt_;
    std::uint32_t serverTime_ = 1'000'000;
    std::atomic<bool> broken_{false};
};

} // namespace Platform
