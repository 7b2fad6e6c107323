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

    void press() {
        if (listeners_ > 0) {
            ++count_;
        }
    }
    bool counting() const { return listeners_ > 0; }

private:
    std::atomic<int> listeners_{0};
    std::atomic<std::int64_t> count_{0};
};

} // namespace Platform
