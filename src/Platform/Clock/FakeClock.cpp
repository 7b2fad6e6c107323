/*
 * Keeps pending work in a multimap keyed by due time and then by a sequence number, so work due at
 * the same instant runs in the order it was scheduled. pause records the request and advances.
 * runUntil takes one due item at a time, moves now_ to its due time and runs it, then finally sets
 * now_ to the target.
 */
#include "Platform/Clock/FakeClock.h"

namespace Platform {

Clock::TimePoint FakeClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void FakeClock::pause(double value) {
    {
        std::lock_guard lock(mutex_);
        pauses_.push_back(value);
    }
    advance(value);
}

void FakeClock::advance(double value) {
    TimePoint target;
    {
        std::lock_guard lock(mutex_);
        // Negative durations count as 0, and so does NaN, since it fails value > 0.
        target = now_ + (value > 0 ? seconds(value) : std::chrono::steady_clock::duration::zero());
    }
    runUntil(target);
}

void FakeClock::runUntil(TimePoint target) {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            // Work due exactly at the target still runs; only later work stays pending.
            if (due_.empty() || due_.begin()->first.first > target) {
                if (target > now_) {
                    now_ = target;
                }
                return;
            }
            auto next = due_.begin();
            // now_ never moves backward: work whose due time is already past runs at the current
            // time.
            if (next->first.first > now_) {
                now_ = next->first.first;
            }
            work = std::move(next->second);
            due_.erase(next);
        }
        // Run outside the lock, so work can call schedule or now. Work it schedules before the
        // target runs in this same loop: pause(0.1) with work at 0.03 that schedules work for 0.05
        // later runs both, and now ends 0.1 later.
        work();
    }
}

void FakeClock::schedule(double value, std::function<void()> work) {
    std::lock_guard lock(mutex_);
    const TimePoint when = now_ + (value > 0 ? seconds(value) : std::chrono::steady_clock::duration::zero());
    due_.emplace(std::make_pair(when, sequence_++), std::move(work));
}

double FakeClock::elapsed() const {
    std::lock_guard lock(mutex_);
    return std::chrono::duration<double>(now_ - start_).count();
}

std::size_t FakeClock::pendingCount() const {
    std::lock_guard lock(mutex_);
    return due_.size();
}

std::vector<double> FakeClock::pauses() const {
    std::lock_guard lock(mutex_);
    return pauses_;
}

} // namespace Platform
