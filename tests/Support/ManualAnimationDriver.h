#pragma once

#include <QAnimationDriver>
#include <chrono>

namespace TestSupport {

// Drives the Qt animations of the thread while it lives: their time moves only when the test
// advances it, so a picture taken after an advance shows the same frame on every run.
class ManualAnimationDriver final : public QAnimationDriver {
public:
    ManualAnimationDriver();
    ~ManualAnimationDriver() override;
    ManualAnimationDriver(const ManualAnimationDriver&) = delete;
    ManualAnimationDriver& operator=(const ManualAnimationDriver&) = delete;

    // Waits (turning the event loop) until a started animation has reached the driver, then
    // moves the animations' time on by step; false when none came.
    bool advanceBy(std::chrono::milliseconds step);

    qint64 elapsed() const override { return elapsed_; }

protected:
    void start() override;

private:
    qint64 elapsed_ = 0;
};

} // namespace TestSupport
