#include "Platform/Clock/SystemClock.h"

#include "Platform/Threads/QueuedCall.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <cmath>
#include <thread>

namespace Platform {

bool isGuiThread() {
    QCoreApplication* application = QCoreApplication::instance();
    return application != nullptr && QThread::currentThread() == application->thread();
}

SystemClock& SystemClock::shared() {
    static SystemClock clock;
    return clock;
}

Clock::TimePoint SystemClock::now() const {
    return std::chrono::steady_clock::now();
}

void SystemClock::pause(double seconds) {
    if (!(seconds > 0)) {
        seconds = 0;
    }
    if (isGuiThread()) {
        // Other programs talk to us during a wait (a pasting target fetches the clipboard data
        // from this process), so the loop turns; the user's own input waits until we are done.
        const int milliseconds = static_cast<int>(std::lround(seconds * 1000));
        if (milliseconds == 0) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            return;
        }
        QEventLoop loop;
        QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::llround(seconds * 1e6)));
}

void SystemClock::schedule(double seconds, std::function<void()> work) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        return;
    }
    const int milliseconds = static_cast<int>(std::lround(std::max(seconds, 0.0) * 1000));
    // The timer must be made on the GUI thread; hop there first when called from elsewhere.
    postToGuiThread([application, milliseconds, work = std::move(work)]() mutable {
        QTimer::singleShot(milliseconds, Qt::PreciseTimer, application, std::move(work));
    });
}

} // namespace Platform
