#pragma once

#include "DezodiduvOdar/Error.h"

namespace Platform {

// Whether the application starts when the user logs in.
enum class LoginItemStatus {
    notRegistered,    // no login item, or one that is switched off
    enabled,          // the application starts at login
    requiresApproval, // registered but waiting for the user to allow it (not on Linux desktops)
    notFound,         // an entry exists but what it would start cannot be found
};

// A registration that could not be changed; the description says why, for the user.
class LoginItemError : public DezodiduvOdar::Error {
public:
    using DezodiduvOdar::Error::Error;
};

// The application's own login item. Calls are quick file operations, made on the main thread.
class LoginItemService {
public:
    virtual ~LoginItemService() = default;
    virtual LoginItemStatus status() const = 0;
    // False for an enabled item that an older build wrote for this same program, which starts it
    // in a way this build no longer uses (without the arguments that tell a start at login):
    // registering again brings it up to date. True otherwise.
    virtual bool isUpToDate() const { return true; }
    // Both throw LoginItemError when the change could not be made; nothing is half-written.
    virtual void registerItem() = 0;
    virtual void unregisterItem() = 0;
};

} // namespace Platform
