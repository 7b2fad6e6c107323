#pragma once

#include "Platform/Pointer/UserPresses.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace Platform {

// XInput2 raw key and button presses selected on the root window over a private Xlib connection,
// only while counting runs, and read when the count is asked for: a round trip first, so every
// press the server handled before is in. Each press is judged at its own moment: the changes of
// the active window come over the same connection, in the server's order among the presses, so
// a press belongs to the window that was active when it was made, not when it is read. Not the
// user's act in another program: a press while this program's window was active, a key this
// process sent (SentKeys), a press of one of this process's global grabs (GrabbedKeys), a
// modifier key on its own, an auto-repeat. A thread of its own reads the events as they come
// while counting runs. Without an X display or XInput 2.1 nothing is ever counted.
class XInputUserPresses final : public UserPresses {
public:
    XInputUserPresses();
    ~XInputUserPresses() override;
    static XInputUserPresses& shared();

    void start() override;
    void stop() override;
    std::int64_t count() override;

private:
    struct Connection;
    enum class Focus { own, other, unknown };
    struct Event {
        enum class Kind { keyPress, keyRelease, buttonPress, activeWindowChanged };
        Kind kind;
        unsigned detail = 0;
        bool repeat = false;
    };

    void follow(const std::stop_token& stop);
    void readEvents();
    void judgeEvents();
    void judge(const Event& event, Focus focus);
    Focus activeFocus();
    std::uint16_t heldModifiers() const;

    std::mutex mutex_;
    std::unique_ptr<Connection> connection_;
    int listeners_ = 0;
    std::int64_t count_ = 0;
    // Read from the server and not yet judged, in the server's order.
    std::vector<Event> events_;
    // Which program's window was active after the last change judged.
    Focus focus_ = Focus::unknown;
    // Keys down, and the modifier bit each keycode sets, kept from the raw events.
    std::array<bool, 256> held_{};
    std::array<std::uint16_t, 256> modifierOf_{};
    // Last, so that it ends before the connection closes.
    std::jthread reader_;
};

} // namespace Platform
