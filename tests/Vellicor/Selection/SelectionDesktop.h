#pragma once

#include "Platform/Accessibility/AtspiAccessibility.h"
#include "Platform/Clipboard/QtClipboard.h"
#include "Platform/Clock/SystemClock.h"
#include "Platform/Keyboard/XTestKeyboard.h"
#include "Platform/Pointer/XInputUserPresses.h"
#include "Platform/Processes/ProcProcessInspector.h"
#include "Platform/Windows/X11WindowSystem.h"
#include "Vellicor/Selection/SelectionPlatform.h"

#include <functional>
#include <memory>

namespace Vellicor::TestDesktop {

// Real services of the test desktop; the Qt application keeps off the GLib default context so the
// accessibility worker can own it.
struct Desktop {
    Desktop();
    std::unique_ptr<Platform::AtspiAccessibility> accessibility;
    std::unique_ptr<Platform::QtClipboard> clipboard;
    Platform::XTestKeyboard keyboard;
    Platform::X11WindowSystem windows;
    Platform::ProcProcessInspector& processes = Platform::ProcProcessInspector::shared();
    Platform::SystemClock& clock = Platform::SystemClock::shared();
    LateCopyGuard lateCopies{Platform::XInputUserPresses::shared()};
    // Counted throughout, as in the application.
    Platform::UserPressCounting pressCounting{lateCopies.presses()};
    SelectionPlatform platform() {
        return {*accessibility, *clipboard, keyboard, windows, processes, clock, lateCopies};
    }
};

// The process's one desktop, with its QApplication, made on first use and kept to the end.
Desktop& desktop();

// Turns the event loop until the condition holds or the deadline passes.
bool waitUntil(const std::function<bool()>& condition, double seconds = 10);

} // namespace Vellicor::TestDesktop
