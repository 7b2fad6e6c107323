#pragma once

#include "DezodiduvOdar/AILogger.h"
#include "Platform/LoginItem/LoginItemService.h"

#include <functional>
#include <string>

namespace Vellicor {

// What became of a launch-at-login change.
struct LaunchAtLoginResult {
    bool succeeded = true;
    // Whether the application now starts at login.
    bool enabled = false;
    // Why the change failed, for the user; empty on success.
    std::string errorDescription;
};

// Registers or unregisters the application as a login item, following the user's choice.
class LaunchAtLoginManager {
public:
    // Stores the user's choice under "launch_at_login_enabled".
    using ChoiceWriter = std::function<void(bool enabled)>;

    LaunchAtLoginManager(Platform::LoginItemService& loginItem, DezodiduvOdar::AILogger& logger);

    // With persist, stores wanted first (the Settings switch); without, only applies it (at
    // launch). Nothing is done when the login item is already in the wanted state, except that an
    // enabled item an older build wrote is written again, so that a start at login is told
    // from a launch by the user; an item that is off stays off. A failed
    // change is logged at ERROR, reported in the result, and when the choice was stored, the
    // stored value goes back to the state the login item really is in, so that the switch
    // never shows launch at login as on while it is off.
    LaunchAtLoginResult setLaunchAtLoginEnabled(bool wanted, const ChoiceWriter& storeChoice, bool persist);

private:
    Platform::LoginItemService& loginItem_;
    DezodiduvOdar::AILogger& logger_;
};

} // namespace Vellicor
