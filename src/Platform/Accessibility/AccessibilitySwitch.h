#pragma once

#include <memory>
#include <mutex>
#include <optional>

struct DBusConnection;
struct DBusMessage;

namespace Platform {

// The desktop's accessibility switch as its launcher announces it: asked once, then kept from the
// launcher's change signals, so a read costs no round trip to the launcher (a few milliseconds
// each on a busy desktop, at every read of a selection). Each read first takes in the signals
// already on the connection: the launcher signals a change before it answers the Set that made
// it, so a switch set and then read is read as set. Without the session bus, or while the
// launcher gives no answer, each read asks it as isAccessibilityBusEnabled() does.
class AccessibilitySwitchWatch {
public:
    AccessibilitySwitchWatch();
    ~AccessibilitySwitchWatch();
    AccessibilitySwitchWatch(const AccessibilitySwitchWatch&) = delete;
    AccessibilitySwitchWatch& operator=(const AccessibilitySwitchWatch&) = delete;

    // Any thread.
    bool isEnabled();

private:
    struct Closer {
        void operator()(DBusConnection* connection) const;
    };
    bool subscribe();
    void takeInSignals();
    std::optional<bool> askLauncher();
    void noteSignal(DBusMessage* message);

    std::mutex mutex_;
    std::unique_ptr<DBusConnection, Closer> connection_;
    bool unavailable_ = false;
    // What the launcher said last; none until it answered, and again once another launcher
    // took its name.
    std::optional<bool> enabled_;
};

} // namespace Platform
