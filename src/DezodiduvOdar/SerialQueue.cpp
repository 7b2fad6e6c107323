/*
 * Runs queued closures one after another on a single worker thread that starts with the first
 * task. async appends under the mutex and wakes run, which pops one task, runs it with the mutex
 * released, and signals idle_ when the deque is empty; waitUntilIdle waits on that signal. The
 * destructor raises stopping_, but run returns only once the deque is empty, so queued tasks still
 * run before the join.
 */
#include "DezodiduvOdar/SerialQueue.h"

#include <pthread.h>

namespace DezodiduvOdar {

SerialQueue::SerialQueue(std::string name) : name_(std::move(name)) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void SerialQueue::async(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        if (!thread_.joinable()) {
            // Created under the mutex, so two callers racing on the first task cannot both start a
            // thread.
            thread_ = std::thread([this] { run(); });
        }
    }
    wake_.notify_one();
}

bool SerialQueue::waitUntilIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, timeout, [this] { return tasks_.empty() && !running_; });
}

bool SerialQueue::isCurrent() const {
    std::lock_guard lock(mutex_);
    return thread_.get_id() == std::this_thread::get_id();
}

void SerialQueue::run() {
    // Linux thread names hold at most 15 characters plus the terminator, so a longer name is cut
    // to fit instead of being refused.
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) {
            return; // stopping with nothing left
        }
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        running_ = true;
        // Released while the task runs so the task itself may call async or isCurrent, both of
        // which lock the same mutex.
        lock.unlock();
        try {
            task();
        } catch (...) {
            // A failing task must not end the queue or the process.
        }
        task = nullptr; // release what it captured before taking the lock again
        lock.lock();
        running_ = false;
        if (tasks_.empty()) {
            idle_.notify_all();
        }
    }
}

} // namespace DezodiduvOdar
