#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <memory>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define PLATFORM_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PLATFORM_THREAD_SANITIZER 1
#endif
#endif

#ifdef PLATFORM_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
extern "C" {
// Exported by the run-time, though not declared in its public header.
void __tsan_ignore_thread_begin();
void __tsan_ignore_thread_end();
}
#endif

namespace Platform {

namespace QueuedCallDetail {

// Qt is not built with the thread sanitizer: the mutex and reference counts that order a queued
// call are invisible to it. Under the sanitizer the hand-over is told to it here instead.
template <typename Call> class HandedOver {
public:
    // Everything the posting thread did so far happens before the call and its destruction.
    explicit HandedOver(Call call) : call_(std::make_unique<Call>(std::move(call))) { release(); }
    HandedOver(HandedOver&&) noexcept = default;
    HandedOver& operator=(HandedOver&&) = delete;
    // Qt drops its last reference on either thread; the call happened before.
    ~HandedOver() { acquire(); }

    void operator()() {
        acquire();
        (*call_)();
        release();
    }

private:
    void acquire() {
#ifdef PLATFORM_THREAD_SANITIZER
        if (call_) {
            __tsan_acquire(call_.get());
        }
#endif
    }
    void release() {
#ifdef PLATFORM_THREAD_SANITIZER
        if (call_) {
            __tsan_release(call_.get());
        }
#endif
    }

    std::unique_ptr<Call> call_;
};

// Qt's own posting (it builds the event and the queued call there, and frees them on the other
// thread) is not checked: what it orders is told by HandedOver.
class UncheckedPosting {
public:
    UncheckedPosting() {
#ifdef PLATFORM_THREAD_SANITIZER
        __tsan_ignore_thread_begin();
#endif
    }
    ~UncheckedPosting() {
#ifdef PLATFORM_THREAD_SANITIZER
        __tsan_ignore_thread_end();
#endif
    }
    UncheckedPosting(const UncheckedPosting&) = delete;
    UncheckedPosting& operator=(const UncheckedPosting&) = delete;
};

} // namespace QueuedCallDetail

// Runs call on receiver's thread from its event loop; callable from any thread. Use it, not a
// queued invokeMethod, whenever the call crosses threads, so that the thread sanitizer sees the
// hand-over; back to the GUI thread, use postToGuiThread. False when Qt refused the call (no
// receiver).
template <typename Call> bool queueCall(QObject* receiver, Call call) {
    QueuedCallDetail::HandedOver<Call> handedOver(std::move(call));
    QueuedCallDetail::UncheckedPosting unchecked;
    return QMetaObject::invokeMethod(receiver, std::move(handedOver), Qt::QueuedConnection);
}

// The way back to the GUI thread: runs work there from its event loop. Callable from any thread;
// without an application nothing runs.
template <typename Work> void postToGuiThread(Work work) {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        queueCall(application, std::move(work));
    }
}

// Runs work(object) on the GUI thread if object still exists by then. Callable from any thread.
// The event goes to the application, never to object itself: the GUI thread may destroy object
// between a worker reading the pointer and the event being queued, and an event queued for a
// destroyed object crashes when it is delivered or dropped.
template <typename T, typename Work> void postToGuiThread(const QPointer<T>& object, Work work) {
    postToGuiThread([object, work = std::move(work)]() mutable {
        if (object) {
            work(*object);
        }
    });
}

} // namespace Platform
