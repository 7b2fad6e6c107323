#pragma once

struct _XDisplay;

namespace Platform {

// Xlib's default error handler ends the process on any protocol error, such as a BadWindow for
// a window that closed between listing it and reading its properties. Our Xlib connections only
// read facts that may vanish at any time, so errors are non-fatal: the request's result simply
// reads as absent. Installed once, process-wide, before the first Xlib connection is used.
void installNonFatalXErrorHandler();

// Xlib ends the process when a connection breaks (an I/O error), on whichever thread met it. On
// this display it calls broken(display, data) there instead and returns: every later call on the
// display returns at once, and its owner stops using it. Forgotten before the display closes.
void makeIOErrorsNonFatal(_XDisplay* display, void (*broken)(_XDisplay*, void*), void* data);
void forgetNonFatalIOErrors(_XDisplay* display);

} // namespace Platform
