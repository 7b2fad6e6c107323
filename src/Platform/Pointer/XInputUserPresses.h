#pragma once

#include "Platform/Pointer/UserPresses.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

struct _XDisplay;

namespace Platform {

// XInput2 raw key and button presses selected on the root window over a private Xlib connection,
// only while counting runs, and read when the count is asked for: a round trip first, so every
// press the server handled before is in. Each press is judged at its own moment: the changes of
// the active window come over the same connection, in the server's order among the presses, so
// a press belongs to the window that was active when it was made, not when it is read. Not the
// user's act in another program: a press while this program's window was active, a key this
// process sent (SentKeys), a press of one of this process's global grabs (GrabbedKeys), a
// modifier key on its own, an auto-repeat. A thread of its own reads the events as they come
// while counting runs. A click belongs to the program whose window it landed in, whatever window
// is active; a key down already (held through a change of window) is the same press, repeated.
// Without an X display or XInput 2.1, or once the connection broke, nothing is counted any more
// and fault() says why; a broken connection never ends the process.
class XInputUserPresses final : public UserPresses {
public:
    XInputUserPresses();
    ~XInputUserPresses() override;
    static XInputUserPresses& shared();

    void start() override;
    void stop() override;
    std::int64_t count() override;
    std::int64_t recentCopies(std::chrono::milliseconds moment, std::uint32_t pressTime,
                              std::int32_t pid) override;
    std::string fault() override;

private:
    struct Connection;
    enum class Focus { own, other, unknown };
    struct Event {
        enum class Kind { keyPress, keyRelease, buttonPress, activeWindowChanged };
        Kind kind;
        unsigned detail = 0;
        bool repeat = false;
        // A click: the program whose window is under the pointer.
        Focus pointed = Focus::unknown;
        // The server's time of the press, which the server gives every press, ours included.
        std::uint32_t time = 0;
    };

    void follow(const std::stop_token& stop);
    void readEvents();
    void judgeEvents();
    void judge(const Event& event, Focus focus, std::int32_t pid);
    Focus activeFocus(std::int32_t& pid);
    Focus pointedFocus();
    bool ownWindow(unsigned long window, int depth);
    void catchUp();
    bool usable() const { return connection_ && !broken_; }
    static void onBroken(_XDisplay* display, void* self);
    std::uint16_t heldModifiers() const;

    std::mutex mutex_;
    std::unique_ptr<Connection> connection_;
    int listeners_ = 0;
    std::int64_t count_ = 0;
    // Read from the server and not yet judged, in the server's order.
    std::vector<Event> events_;
    // Which program's window was active after the last change judged.
    Focus focus_ = Focus::unknown;
    // The process whose window that is; 0 when unknown.
    std::int32_t activePid_ = 0;
    // Keys down, and the modifier bit each keycode sets, kept from the raw events.
    std::array<bool, 256> held_{};
    std::array<std::uint16_t, 256> modifierOf_{};
    // The keys that copy: c, x, Insert with Control; Delete with Shift.
    std::array<bool, 256> copyKey_{};
    std::array<bool, 256> cutKeyWithShift_{};
    struct Copy {
        std::chrono::steady_clock::time_point at; // when judged, for a look-back from now
        std::uint32_t time = 0;                   // the server's time of the press
        std::int32_t pid = 0;                     // the program active then; 0 when unknown
    };
    std::deque<Copy> copiesAt_;
    std::string fault_;
    // Set by Xlib's I/O error on the connection, on whichever thread met it.
    std::atomic<bool> broken_{false};
    // Last, so that it ends before the connection closes.
    std::jthread reader_;
};

} // namespace Platform
