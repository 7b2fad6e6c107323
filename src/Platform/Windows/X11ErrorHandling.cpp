#include "Platform/Windows/X11ErrorHandling.h"

#include <X11/Xlib.h>
#include <algorithm>
#include <mutex>
#include <vector>

namespace Platform {

namespace {

int ignoreError(Display*, XErrorEvent*) {
    return 0;
}

std::mutex& nonFatalLock() {
    static std::mutex lock;
    return lock;
}

// Leaked on purpose: an I/O error met while the process exits still finds them.
std::vector<Display*>& nonFatalDisplays() {
    static auto& displays = *new std::vector<Display*>();
    return displays;
}

XIOErrorHandler& previousIOErrorHandler() {
    static XIOErrorHandler previous = nullptr;
    return previous;
}

// Xlib calls the process-wide handler first, and the default one ends the process: for our own
// connections it returns, and the display's exit handler tells its owner.
int onIOError(Display* display) {
    XIOErrorHandler previous = nullptr;
    {
        std::lock_guard lock(nonFatalLock());
        const auto& displays = nonFatalDisplays();
        if (std::find(displays.begin(), displays.end(), display) != displays.end()) {
            return 0;
        }
        previous = previousIOErrorHandler();
    }
    return previous != nullptr ? previous(display) : 0;
}

} // namespace

void installNonFatalXErrorHandler() {
    static std::once_flag once;
    std::call_once(once, [] { XSetErrorHandler(ignoreError); });
}

void makeIOErrorsNonFatal(Display* display, void (*broken)(Display*, void*), void* data) {
    {
        std::lock_guard lock(nonFatalLock());
        // Put in front again each time: a toolkit starting later (Qt's X11 connection) puts its
        // own handler in place of ours, and ours passes every other display on to it.
        const XIOErrorHandler previous = XSetIOErrorHandler(onIOError);
        if (previous != onIOError) {
            previousIOErrorHandler() = previous;
        }
        nonFatalDisplays().push_back(display);
    }
    XSetIOErrorExitHandler(display, broken, data);
}

void forgetNonFatalIOErrors(Display* display) {
    std::lock_guard lock(nonFatalLock());
    std::erase(nonFatalDisplays(), display);
}

} // namespace Platform
