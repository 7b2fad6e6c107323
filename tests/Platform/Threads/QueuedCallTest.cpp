#include "Platform/Threads/QueuedCall.h"

#include "Support/GuiApplication.h"

#include <QApplication>
#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Built on the worker and read or freed on the GUI thread. The threads share no other order
// than the queued call's own (relaxed flags only), so under the thread sanitizer each test fails
// when a hand-over is not told to it.
struct Payload {
    std::string text;
    std::vector<int> numbers;
    std::shared_ptr<int> token;
};

std::shared_ptr<Payload> makePayload(std::shared_ptr<int> token) {
    auto payload = std::make_shared<Payload>();
    payload->text = std::string(64, 'w'); // on the heap, not inside the string
    payload->numbers = {1, 2, 3};
    payload->token = std::move(token);
    return payload;
}

TEST(QueuedCallTest, ACallFromAWorkerRunsOnTheReceiversThreadAndSeesWhatTheWorkerWrote) {
    QApplication& application = TestSupport::guiApplication();
    QObject receiver;
    std::string seenText;
    int seenSum = 0;
    QThread* ranOn = nullptr;
    std::atomic<bool> posted{false};
    std::thread worker([&] {
        auto payload = makePayload(nullptr);
        Platform::queueCall(&receiver, [payload, &seenText, &seenSum, &ranOn] {
            seenText = payload->text;
            for (int number : payload->numbers) {
                seenSum += number;
            }
            ranOn = QThread::currentThread();
        });
        posted.store(true, std::memory_order_relaxed);
    });
    while (!posted.load(std::memory_order_relaxed)) {
        std::this_thread::yield();
    }
    // Delivered straight from the queue: the event loop would first read the wake-up the worker
    // wrote, and the sanitizer sees that file descriptor order the threads.
    QCoreApplication::sendPostedEvents(&receiver, QEvent::MetaCall);
    EXPECT_EQ(seenText, std::string(64, 'w'));
    EXPECT_EQ(seenSum, 6);
    EXPECT_EQ(ranOn, application.thread());
    worker.join();
}

TEST(QueuedCallTest, ACallWhoseReceiverIsGoneNeverRunsAndLetsGoOfWhatItHeld) {
    TestSupport::guiApplication();
    auto receiver = std::make_unique<QObject>();
    auto token = std::make_shared<int>(0);
    std::atomic<bool> posted{false};
    std::atomic<bool> ran{false};
    std::thread worker([&, target = receiver.get(), held = token] {
        auto payload = makePayload(held);
        Platform::queueCall(target, [payload, &ran] { ran.store(true, std::memory_order_relaxed); });
        posted.store(true, std::memory_order_relaxed);
    });
    while (!posted.load(std::memory_order_relaxed)) {
        std::this_thread::yield();
    }
    // Qt drops the events still queued for a receiver it destroys, here on the GUI thread.
    receiver.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran.load(std::memory_order_relaxed));
    worker.join();
    EXPECT_EQ(token.use_count(), 1);
}

// A worker's result for an object goes back to the GUI thread and reaches the object there, or
// nothing at all when the GUI thread destroyed the object meanwhile.
TEST(QueuedCallTest, AResultPostedToTheGuiThreadReachesItsObjectOnlyWhileTheObjectLives) {
    QApplication& application = TestSupport::guiApplication();
    for (const bool destroyed : {false, true}) {
        SCOPED_TRACE(destroyed ? "destroyed" : "alive");
        auto object = std::make_unique<QObject>();
        const QPointer<QObject> guard(object.get());
        QObject* reached = nullptr;
        QThread* ranOn = nullptr;
        std::thread worker([&] {
            Platform::postToGuiThread(guard, [&reached, &ranOn](QObject& target) {
                reached = &target;
                ranOn = QThread::currentThread();
            });
        });
        worker.join();
        QObject* const expected = destroyed ? nullptr : object.get();
        if (destroyed) {
            object.reset();
        }
        QCoreApplication::sendPostedEvents(&application, QEvent::MetaCall);
        EXPECT_EQ(reached, expected);
        EXPECT_EQ(ranOn, destroyed ? nullptr : application.thread());
    }
}

} // namespace
