#pragma once

#include "Platform/Pointer/PointerPressMonitor.h"

namespace Platform {

// Presses made by the test; start() answers what available says.
class FakePointerPressMonitor final : public PointerPressMonitor {
public:
    bool start(Handler handler) override;
    void stop() override;
    bool isRunning() const override { return running_; }

    // Reports a press at the position while running; answers whether it was reported.
    bool press(QPoint globalPosition);

    bool available = true;
    int startCount = 0;
    int stopCount = 0;

private:
    Handler handler_;
    bool running_ = false;
};

} // namespace Platform
