#pragma once

namespace Platform {

// Whether a compositing manager draws the desktop, so that translucent pixels of a window
// blend with what lies below. Without one, X11 shows them black: windows must then shape
// themselves to what they draw. False on platforms without the notion (and headless).
// Main thread only.
bool isCompositingManagerRunning();

} // namespace Platform
