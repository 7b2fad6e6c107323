#pragma once

#include "Platform/Pointer/UserPresses.h"

#include <memory>
#include <mutex>

namespace Platform {

// XInput2 raw key and button presses selected on the root window over a private Xlib connection,
// only while counting runs, and read when the count is asked for: a round trip first, so every
// press the server handled before is in. A key press matched by one this process sent (SentKeys)
// is not the user's. Without an X display or XInput 2.1 nothing is ever counted.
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
    void readEvents();
    bool ownProgramFocused();

    std::mutex mutex_;
    std::unique_ptr<Connection> connection_;
    int listeners_ = 0;
    std::int64_t count_ = 0;
};

} // namespace Platform
