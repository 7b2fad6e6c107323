#include "Support/ManualAnimationDriver.h"

#include "Support/GuiApplication.h"

namespace TestSupport {

ManualAnimationDriver::ManualAnimationDriver() {
    install();
}

ManualAnimationDriver::~ManualAnimationDriver() {
    uninstall();
}

void ManualAnimationDriver::start() {
    elapsed_ = 0; // the animation timer counts from each start
    QAnimationDriver::start();
}

bool ManualAnimationDriver::advanceBy(std::chrono::milliseconds step) {
    // A started animation reaches the driver a turn or two of the event loop later.
    if (!processEventsUntil([this] { return isRunning(); })) {
        return false;
    }
    elapsed_ += step.count();
    advance();
    return true;
}

} // namespace TestSupport
