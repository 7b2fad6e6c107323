#include "Vellicor/Threads/WorkerThreads.h"

#include <pthread.h>
#include <thread>

namespace Vellicor {

WorkerThreads::WorkerThreads() : counter_(std::make_shared<Counter>()) {}

bool WorkerThreads::start(const std::string& name, std::function<void()> work) noexcept {
    {
        std::lock_guard lock(counter_->mutex);
        ++counter_->running;
    }
    auto finished = [counter = counter_] {
        std::lock_guard lock(counter->mutex);
        if (--counter->running == 0) {
            counter->idle.notify_all();
        }
    };
    try {
        std::thread([name = name.substr(0, 15), work = std::move(work), finished]() mutable {
            pthread_setname_np(pthread_self(), name.c_str());
            try {
                work();
            } catch (...) {
                // Work reports its own failures; nothing may escape a detached thread.
            }
            // What the work held goes before the thread counts itself out: once the pool is
            // idle, nothing of it is left.
            work = nullptr;
            finished();
        }).detach();
    } catch (...) {
        finished();
        return false;
    }
    return true;
}

std::size_t WorkerThreads::runningCount() const {
    std::lock_guard lock(counter_->mutex);
    return counter_->running;
}

bool WorkerThreads::waitUntilIdle(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(counter_->mutex);
    return counter_->idle.wait_for(lock, timeout, [this] { return counter_->running == 0; });
}

} // namespace Vellicor
