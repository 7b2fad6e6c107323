#pragma once

#include "Platform/Clock/Clock.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace Platform {

// Virtual time for tests. pause() moves time forward and runs, in time order, every piece of
// work that falls due on the way, so a simulated application can react to a key press 30 ms
// later while the code under test polls. Nothing ever sleeps.
class FakeClock final : public Clock {
public:
    TimePoint now() const override;
    void pause(double seconds) override;
    void schedule(double seconds, std::function<void()> work) override;

    // Moves time forward without a caller waiting (runs what falls due).
    void advance(double seconds);
    // Seconds since the clock was made.
    double elapsed() const;
    std::size_t pendingCount() const;
    // Every pause() call, in seconds, in order.
    std::vector<double> pauses() const;

private:
    void runUntil(TimePoint target);

    mutable std::mutex mutex_;
    TimePoint start_ = TimePoint{} + std::chrono::hours(1);
    TimePoint now_ = start_;
    std::uint64_t sequence_ = 0;
    std::multimap<std::pair<TimePoint, std::uint64_t>, std::function<void()>> due_;
    std::vector<double> pauses_;
};

} // namespace Platform
