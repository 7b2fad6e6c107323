#pragma once

#include "Platform/Clipboard/Clipboard.h"

#include <cstdint>
#include <string>

namespace Platform {

// Serves the clipboard while a posted paste has not been taken: the program the paste key went
// to gets the answer when it finally asks, every other program the user's clipboard, byte for
// byte. X11 tells the owner which window asks; a window counts as the target's when a top-level
// window of the same connection carries the target's pid. Callable from any thread; the serving
// itself never waits for the GUI thread.
class PasteHold {
public:
    virtual ~PasteHold() = default;

    enum class State {
        idle,       // no hold
        holding,    // serving; the target has not asked yet
        targetTook, // the target asked and got the answer (or, once refused, nothing)
        lost,       // another program took the clipboard: its copy is the user's newest
    };

    // Takes the clipboard for the hold, in place of any hold running. False, and the clipboard
    // untouched, where it can't serve the user's clipboard whole (no display, a format too big to
    // hand over at once, the server refused the claim).
    virtual bool hold(std::int32_t targetPid, const std::string& answer, const ClipboardSnapshot& user) = 0;
    // From now on the target's asking gets nothing (no format offered, so its paste inserts
    // nothing and ends): its late paste would not be the one posted. Every other program still
    // gets the user's clipboard.
    virtual void refuseTarget() = 0;
    virtual State state() = 0;
    // How many requests the target has made of the hold (its list of formats, each format).
    virtual std::int64_t targetAsks() = 0;
    // Stops serving and lets the clipboard go (the caller puts the user's clipboard back first).
    virtual void release() = 0;
};

} // namespace Platform
