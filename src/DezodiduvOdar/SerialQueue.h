#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace DezodiduvOdar {

// One worker thread running queued tasks one at a time, in the order they were queued. The
// thread starts with the first task. A task that throws is dropped; the queue goes on.
// Destruction runs what is still queued, then joins: process-wide queues are never destroyed.
class SerialQueue {
public:
    // name labels the thread (at most 15 characters are kept).
    explicit SerialQueue(std::string name);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> task);
    // Waits until every task queued so far has run; false when the time ran out first.
    bool waitUntilIdle(std::chrono::milliseconds timeout);
    // True on this queue's own worker thread.
    bool isCurrent() const;

private:
    void run();

    std::string name_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> tasks_;
    bool running_ = false; // a task is executing
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace DezodiduvOdar
