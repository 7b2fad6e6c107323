#pragma once

#include <optional>

namespace Platform {

// The desktop's accessibility switch: org.a11y.Status.IsEnabled of org.a11y.Bus on the session
// bus. A missing bus reads as off. Callable from any thread; each call waits at most half a second.
// None: the bus did not answer in time, which says nothing about the switch.
std::optional<bool> readAccessibilityBusEnabled();
// The same with no answer read as off, for callers that only go ahead when it is on.
bool isAccessibilityBusEnabled();
bool setAccessibilityBusEnabled(bool enabled);

// Whether Qt's event loop keeps off the GLib default main context (true when no Qt application
// exists yet and QT_NO_GLIB is set, or the running one uses Qt's own dispatcher).
bool qtLeavesGlibDefaultContext();

} // namespace Platform
