#pragma once

#include <QRect>
#include <optional>

namespace Platform {

// Where the window the user works in lies on the desktop, so that a window of ours can open
// on the same screen. Main thread only.
class ActiveWindowLocator {
public:
    virtual ~ActiveWindowLocator() = default;
    // The active window's frame in the window system's native pixels; none without one.
    virtual std::optional<QRect> activeWindowFrame() = 0;
};

} // namespace Platform
