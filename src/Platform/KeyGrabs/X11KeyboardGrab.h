#pragma once

#include <cstdint>

struct xcb_connection_t;

namespace Platform {

// The whole keyboard taken for one window (an active grab), as a shortcut recorder holds it
// while it records; let go by release() or at the object's end.
class X11KeyboardGrab {
public:
    X11KeyboardGrab() = default;
    ~X11KeyboardGrab() { release(); }
    X11KeyboardGrab(const X11KeyboardGrab&) = delete;
    X11KeyboardGrab& operator=(const X11KeyboardGrab&) = delete;

    // Refused while another program holds the keyboard or the window is not on screen; taking
    // it again moves it to the new window.
    bool take(xcb_connection_t* connection, std::uint32_t window);
    void release();
    bool held() const { return connection_ != nullptr; }

private:
    xcb_connection_t* connection_ = nullptr; // while held
};

} // namespace Platform
