#include "Support/GuiApplication.h"

#include <QElapsedTimer>
#include <QTimer>

namespace TestSupport {

QApplication& guiApplication() {
    static int argc = 1;
    static char name[] = "vellicor-tests";
    static char* argv[] = {name, nullptr};
    static QApplication application(argc, argv);
    return application;
}

bool processEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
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
    processEventsUntil([&] { return timer.elapsed() >= duration.count(); },
                       duration + std::chrono::seconds(1));
}

} // namespace TestSupport
