#pragma once

#include "Platform/Screens/ActiveWindowLocator.h"

#include <memory>

namespace Platform {

// The EWMH _NET_ACTIVE_WINDOW of the root window and its geometry in root coordinates, over a
// private Xlib connection. Without an X display or an active window it answers none.
class X11ActiveWindowLocator final : public ActiveWindowLocator {
public:
    X11ActiveWindowLocator();
    ~X11ActiveWindowLocator() override;

    std::optional<QRect> activeWindowFrame() override;

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

} // namespace Platform
