#include "Platform/Pointer/XInputUserPresses.h"

#include "Platform/Keyboard/SentKeys.h"
#include "Platform/Windows/X11ErrorHandling.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <unistd.h>

namespace Platform {

namespace {

// Buttons 4 to 7 are the scroll wheel: scrolling is not acting on the clipboard.
constexpr int firstScrollButton = 4;
constexpr int lastScrollButton = 7;

} // namespace

struct XInputUserPresses::Connection {
    Display* display = nullptr;
    Window root = 0;
    int opcode = 0;
    Atom activeWindow = 0;
    Atom wmPid = 0;

    ~Connection() { XCloseDisplay(display); }

    void select(bool presses) {
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        if (presses) {
            XISetMask(bits, XI_RawKeyPress);
            XISetMask(bits, XI_RawButtonPress);
        }
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof(bits)), bits};
        XISelectEvents(display, root, &mask, 1);
    }

    unsigned long cardinal(Window window, Atom property, Atom type) {
        Atom actualType = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        unsigned long value = 0;
        if (XGetWindowProperty(display, window, property, 0, 1, False, type, &actualType, &format, &items,
                               &after, &data) == Success &&
            data != nullptr && format == 32 && items == 1) {
            value = *reinterpret_cast<unsigned long*>(data);
        }
        if (data != nullptr) {
            XFree(data);
        }
        return value;
    }
};

XInputUserPresses::XInputUserPresses() {
    installNonFatalXErrorHandler();
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        return;
    }
    auto connection = std::make_unique<Connection>();
    connection->display = display;
    connection->root = DefaultRootWindow(display);
    int event = 0, error = 0;
    int major = 2, minor = 1; // raw events of the master devices, grabs or not
    if (!XQueryExtension(display, "XInputExtension", &connection->opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) {
        return; // the connection closes with the object
    }
    connection->activeWindow = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    connection->wmPid = XInternAtom(display, "_NET_WM_PID", False);
    connection_ = std::move(connection);
}

XInputUserPresses::~XInputUserPresses() = default;

XInputUserPresses& XInputUserPresses::shared() {
    static XInputUserPresses presses;
    return presses;
}

void XInputUserPresses::start() {
    std::lock_guard lock(mutex_);
    if (connection_ && listeners_++ == 0) {
        connection_->select(true);
        XSync(connection_->display, False);
    }
}

void XInputUserPresses::stop() {
    std::lock_guard lock(mutex_);
    if (!connection_ || --listeners_ > 0) {
        return;
    }
    listeners_ = 0;
    connection_->select(false);
    // Drop what arrived before the server saw the deselection.
    XSync(connection_->display, True);
}

std::int64_t XInputUserPresses::count() {
    std::lock_guard lock(mutex_);
    if (connection_ && listeners_ > 0) {
        XSync(connection_->display, False);
        readEvents();
    }
    return count_;
}

void XInputUserPresses::readEvents() {
    Display* display = connection_->display;
    std::int64_t presses = 0;
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != connection_->opcode ||
            !XGetEventData(display, cookie)) {
            continue;
        }
        const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
        if (cookie->evtype == XI_RawKeyPress) {
            presses += SentKeys::claim(static_cast<unsigned>(raw->detail)) ? 0 : 1;
        } else if (cookie->evtype == XI_RawButtonPress) {
            presses += raw->detail >= firstScrollButton && raw->detail <= lastScrollButton ? 0 : 1;
        }
        XFreeEventData(display, cookie);
    }
    // Typing into this program (the panel) is not acting in another one.
    if (presses > 0 && !ownProgramFocused()) {
        count_ += presses;
    }
}

bool XInputUserPresses::ownProgramFocused() {
    const auto window =
        static_cast<Window>(connection_->cardinal(connection_->root, connection_->activeWindow, XA_WINDOW));
    return window != 0 && connection_->cardinal(window, connection_->wmPid, XA_CARDINAL) ==
                              static_cast<unsigned long>(getpid());
}

} // namespace Platform
