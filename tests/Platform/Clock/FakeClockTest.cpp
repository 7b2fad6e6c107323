/*
 * Checks that pausing the fake clock runs due work in time order, including work scheduled from
 * inside a callback, and that a negative pause leaves the time unchanged.
 */
#include "Platform/Clock/FakeClock.h"

#include <gtest/gtest.h>
#include <vector>

using namespace Platform;

namespace {

TEST(FakeClockTest, PauseRunsDueWorkInTimeOrder) {
    FakeClock clock;
    std::vector<int> order;
    clock.schedule(0.3, [&] { order.push_back(3); });
    clock.schedule(0.1, [&] {
        order.push_back(1);
        // Scheduled at 0.1 from within the first callback, so it falls due at 0.2, still inside
        // the 0.25 pause.
        clock.schedule(0.1, [&] { order.push_back(2); });
    });
    clock.pause(0.25);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_DOUBLE_EQ(clock.elapsed(), 0.25);
    clock.pause(-1);
    EXPECT_DOUBLE_EQ(clock.elapsed(), 0.25);
    // Elapsed reaches 0.35, past 0.3, so the last callback runs.
    clock.advance(0.1);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

} // namespace
