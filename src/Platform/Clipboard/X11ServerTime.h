#pragma once

namespace Platform {

// Brings Qt's idea of the X server time up to date. Qt claims a selection with the time of the
// last X event it handled; a process that sees few events (a tray agent) can hold a time older
// than the current owner's claim, and the X server then ignores the new claim without an error
// while Qt believes it owns the selection. A property change on the root window hands Qt the
// server's current time. GUI thread only; turns the event loop (no user input) for at most a
// quarter of a second. Does nothing outside X11.
void refreshX11ServerTime();

} // namespace Platform
