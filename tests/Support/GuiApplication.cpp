#include "Support/GuiApplication.h"

#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

namespace TestSupport {

namespace {

std::unique_ptr<QApplication> application;

// Ends the application when the tests are done, while main() still runs: Qt's own global
// objects are gone by the time static destructors would do it.
class ApplicationEnvironment final : public testing::Environment {
public:
    void TearDown() override { application.reset(); }
};

} // namespace

QApplication& guiApplication() {
    if (!application) {
        static int argc = 1;
        static char name[] = "vellicor-tests";
        static char* argv[] = {name, nullptr};
        application = std::make_unique<QApplication>(argc, argv);
        testing::AddGlobalTestEnvironment(new ApplicationEnvironment); // owned by googletest
    }
    return *application;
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
    processEventsUntil([&] { return timer.elapsed() >= duration.count(); },
                       duration + std::chrono::seconds(1));
}

} // namespace TestSupport
