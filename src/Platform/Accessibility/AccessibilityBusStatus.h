#pragma once

namespace Platform {

// The desktop's accessibility switch: org.a11y.Status.IsEnabled of org.a11y.Bus on the session
// bus. A missing bus reads as off. Callable from any thread; each call waits at most half a second.
bool isAccessibilityBusEnabled();
bool setAccessibilityBusEnabled(bool enabled);

// Whether Qt's event loop keeps off the GLib default main context (true when no Qt application
// exists yet and QT_NO_GLIB is set, or the running one uses Qt's own dispatcher).
bool qtLeavesGlibDefaultContext();

} // namespace Platform
