#include "Platform/Windows/X11ErrorHandling.h"

#include <X11/Xlib.h>
#include <mutex>

namespace Platform {

namespace {

int ignoreError(Display*, XErrorEvent*) {
    return 0;
}

} // namespace

void installNonFatalXErrorHandler() {
    static std::once_flag once;
    std::call_once(once, [] { XSetErrorHandler(ignoreError); });
}

} // namespace Platform
