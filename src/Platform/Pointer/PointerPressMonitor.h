#pragma once

#include <QPoint>
#include <functional>

namespace Platform {

// Presses of the primary or secondary pointer button anywhere on the desktop, in any
// application's window, reported on the main thread with the pointer's position at that moment
// (global, device-independent pixels). Main thread only.
class PointerPressMonitor {
public:
    using Handler = std::function<void(QPoint globalPosition)>;

    virtual ~PointerPressMonitor() = default;
    // Starts reporting to handler (a running monitor takes the new handler); false when presses
    // cannot be observed, and nothing is reported then.
    virtual bool start(Handler handler) = 0;
    // Stops reporting; presses still queued are dropped.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};

} // namespace Platform
