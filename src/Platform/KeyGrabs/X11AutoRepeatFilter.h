#pragma once

#include <cstdint>
#include <map>

struct xcb_connection_t;
struct xcb_ge_generic_event_t;

namespace Platform {

// Tells a held key's auto-repeat from a new press by the key's physical release, which XInput 2
// raw events report whoever has the focus; a release that reaches a still active grab of ours
// comes as a core event instead.
class X11AutoRepeatFilter {
public:
    // Asks for raw key releases on root; without XInput 2 (xinputOpcode 0) every press is new.
    void start(xcb_connection_t* connection, std::uint32_t root, std::uint8_t xinputOpcode);
    bool detectsAutoRepeat() const { return xinputOpcode_ != 0; }

    // Called for each delivered press: whether it repeats one whose key was not released since.
    bool isRepeat(std::uint8_t keycode, std::uint32_t time);
    // A core release that reached our grab before it was let go.
    void noteGrabbedRelease(std::uint8_t keycode, std::uint32_t time);
    // Takes a raw key release; false for any other generic event.
    bool handleGenericEvent(const xcb_ge_generic_event_t* event);

private:
    std::uint8_t xinputOpcode_ = 0;
    // Keys whose press was delivered and whose physical release has not been seen yet, with
    // the server time of their last press or repeat.
    std::map<std::uint8_t, std::uint32_t> heldKeys_;
    std::map<std::uint8_t, std::uint32_t> grabbedReleaseTimes_;
};

} // namespace Platform
