#include "Platform/Pointer/FakePointerPressMonitor.h"

namespace Platform {

bool FakePointerPressMonitor::start(Handler handler) {
    if (!available) {
        return false;
    }
    ++startCount;
    handler_ = std::move(handler);
    running_ = true;
    return true;
}

void FakePointerPressMonitor::stop() {
    if (running_) {
        ++stopCount;
    }
    running_ = false;
}

bool FakePointerPressMonitor::press(QPoint globalPosition) {
    if (!running_ || !handler_) {
        return false;
    }
    Handler handler = handler_;
    handler(globalPosition);
    return true;
}

} // namespace Platform
