#pragma once

#include "Platform/Screens/ActiveWindowLocator.h"

namespace Platform {

// The EWMH _NET_ACTIVE_WINDOW of the root window and its geometry in root coordinates, asked
// over the application's own X connection (errors come back per request, so a window that
// vanishes meanwhile just answers none). Without X11 or an active window it answers none.
class X11ActiveWindowLocator final : public ActiveWindowLocator {
public:
    std::optional<QRect> activeWindowFrame() override;
};

} // namespace Platform
