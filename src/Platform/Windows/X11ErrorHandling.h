#pragma once

namespace Platform {

// Xlib's default error handler ends the process on any protocol error, such as a BadWindow for
// a window that closed between listing it and reading its properties. Our Xlib connections only
// read facts that may vanish at any time, so errors are non-fatal: the request's result simply
// reads as absent. Installed once, process-wide, before the first Xlib connection is used.
void installNonFatalXErrorHandler();

} // namespace Platform
