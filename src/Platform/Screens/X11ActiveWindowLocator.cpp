#include "Platform/Screens/X11ActiveWindowLocator.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace Platform {

namespace {

// A window that vanished between the property read and the geometry query raises BadWindow;
// Xlib's default handler would end the process.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

} // namespace

struct X11ActiveWindowLocator::Connection {
    Display* display = nullptr;
    Window root = 0;
    Atom activeWindow = 0;

    ~Connection() {
        if (display) {
            XCloseDisplay(display);
        }
    }
};

X11ActiveWindowLocator::X11ActiveWindowLocator() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        return;
    }
    connection_ = std::make_unique<Connection>();
    connection_->display = display;
    connection_->root = DefaultRootWindow(display);
    connection_->activeWindow = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
}

X11ActiveWindowLocator::~X11ActiveWindowLocator() = default;

std::optional<QRect> X11ActiveWindowLocator::activeWindowFrame() {
    if (!connection_) {
        return std::nullopt;
    }
    Display* display = connection_->display;
    Window active = 0;
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, connection_->root, connection_->activeWindow, 0, 1, False, XA_WINDOW,
                           &actualType, &format, &count, &remaining, &data) == Success &&
        data) {
        if (format == 32 && count == 1) {
            active = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
        }
        XFree(data);
    }
    if (active == 0) {
        return std::nullopt;
    }
    auto* previous = XSetErrorHandler(ignoreErrors);
    Window root = 0, child = 0;
    int x = 0, y = 0, rootX = 0, rootY = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    bool found = XGetGeometry(display, active, &root, &x, &y, &width, &height, &border, &depth) &&
                 XTranslateCoordinates(display, active, connection_->root, 0, 0, &rootX, &rootY, &child);
    XSync(display, False);
    XSetErrorHandler(previous);
    if (!found || width == 0 || height == 0) {
        return std::nullopt;
    }
    return QRect(rootX, rootY, static_cast<int>(width), static_cast<int>(height));
}

} // namespace Platform
