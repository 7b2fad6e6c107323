#pragma once

#include "Platform/Windows/WindowSystem.h"

#include <memory>
#include <mutex>

namespace Platform {

// EWMH over a private Xlib connection (_NET_ACTIVE_WINDOW, _NET_WM_PID, _NET_CLIENT_LIST).
// Without an X display every query answers "nothing".
class X11WindowSystem final : public WindowSystem {
public:
    X11WindowSystem();
    ~X11WindowSystem() override;
    static X11WindowSystem& shared();

    std::int32_t frontmostProcessID() override;
    bool activate(std::int32_t pid) override;
    std::int32_t keyboardFocusProcessID() override;
    std::vector<WindowClass> windowClasses(std::int32_t pid) override;
    std::int32_t primarySelectionOwnerProcessID() override;

private:
    struct Connection;
    std::mutex mutex_;
    std::unique_ptr<Connection> connection_;
};

} // namespace Platform
