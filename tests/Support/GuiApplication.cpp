#include "Support/GuiApplication.h"

#include "Support/QtTestApplication.h"

#include <QElapsedTimer>
#include <QTimer>

namespace TestSupport {

QApplication& guiApplication() {
    return qtApplication();
}

bool processEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    if (!QCoreApplication::instance()) {
        guiApplication();
    }
    QElapsedTimer timer;
    timer.start();
    // Wakes the wait below regularly, so that the time limit is checked without busy polling.
    QTimer tick;
    tick.start(5);
    while (!condition()) {
        if (timer.elapsed() >= timeout.count()) {
            return condition();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void processEventsFor(std::chrono::milliseconds duration) {
    QElapsedTimer timer;
    timer.start();
    // At least one pass: on a loaded machine the duration may be over before the first check.
    QCoreApplication::processEvents();
    processEventsUntil([&] { return timer.elapsed() >= duration.count(); },
                       duration + std::chrono::seconds(1));
}

} // namespace TestSupport
