#pragma once

#include "Platform/Threads/QueuedCall.h"

#include <QCoreApplication>
#include <QPointer>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace Vellicor {

// Threads for blocking work that must leave the main thread. Nobody joins them: each runs to
// its end (cancelled work ends at its next stop-token check) and owns what it uses, so the
// main thread never waits for one. The pool only counts them, for a bounded wait at quit and
// in tests.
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

// Runs work(object) on the GUI thread if object still exists by then. Callable from any thread.
// The event goes to the application, never to object itself: the GUI thread may destroy object
// between a worker reading the pointer and the event being queued, and an event queued for a
// destroyed object crashes when it is delivered or dropped.
template <typename T, typename Work> void postToGuiThread(const QPointer<T>& object, Work work) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        return;
    }
    Platform::queueCall(application, [object, work = std::move(work)]() mutable {
        if (object) {
            work(*object);
        }
    });
}

} // namespace Vellicor
