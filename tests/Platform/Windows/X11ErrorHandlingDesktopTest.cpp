#include "Platform/Windows/X11ErrorHandling.h"
#include "Platform/Windows/X11WindowSystem.h"

#include <gtest/gtest.h>
// Xlib's macros (None, Bool, ...) clash with googletest, so it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// A window that closes between being listed and being read must not end the process.
TEST(X11ErrorHandlingDesktopTest, ReadingAVanishedWindowIsNotFatal) {
    Platform::X11WindowSystem::shared(); // installs the handler with its connection
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(display, window);
    XSync(display, False);

    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                       &type, &format, &count, &remaining, &data);
    XSync(display, False);
    EXPECT_EQ(data, nullptr);
    XCloseDisplay(display);

    EXPECT_GE(Platform::X11WindowSystem::shared().frontmostProcessID(), 0);
}

} // namespace
