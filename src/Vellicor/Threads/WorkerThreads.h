#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace Vellicor {

// Threads for blocking work that must leave the main thread (Platform::postToGuiThread takes
// their results back). Nobody joins them: each runs to its end (cancelled work ends at its next
// stop-token check) and owns what it uses, so the main thread never waits for one. The pool only
// counts them, for a bounded wait at quit and in tests.
class WorkerThreads {
public:
    WorkerThreads();

    // name labels the thread (at most 15 characters are kept). False when no thread could be
    // made; the work is then not run.
    bool start(const std::string& name, std::function<void()> work) noexcept;
    std::size_t runningCount() const;
    // Waits until every started thread has ended; false when the time ran out first.
    bool waitUntilIdle(std::chrono::milliseconds timeout) const;

private:
    struct Counter {
        mutable std::mutex mutex;
        mutable std::condition_variable idle;
        std::size_t running = 0;
    };
    std::shared_ptr<Counter> counter_;
};

} // namespace Vellicor
