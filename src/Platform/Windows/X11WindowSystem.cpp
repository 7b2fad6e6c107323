/*
 * Answers the WindowSystem questions through one Xlib connection, opened by the shared() instance
 * and guarded by mutex_ so that any thread may call. Each public method takes the lock and returns
 * 0, false or an empty result when the display could not be opened. The methods read the root's
 * EWMH properties and each window's _NET_WM_PID through Connection's helpers. activate() sends a
 * _NET_ACTIVE_WINDOW request stamped with a server time that Connection gets from a hidden window.
 */
#include "Platform/Windows/X11WindowSystem.h"

#include "Platform/Windows/X11ErrorHandling.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

namespace Platform {

// Owns the display and the hidden time window; destroying it destroys that window first and then
// closes the display.
struct X11WindowSystem::Connection {
    Display* display = nullptr;
    Window root = 0;
    Window timeWindow = 0; // an unmapped window whose property changes yield server timestamps
    Atom activeWindow = 0, wmPid = 0, clientListStacking = 0, clientList = 0, timeProbe = 0;

    ~Connection() {
        if (display) {
            if (timeWindow) {
                XDestroyWindow(display, timeWindow);
            }
            XCloseDisplay(display);
        }
    }

    // Reads up to 4096 items of a property; Xlib hands format-32 data as one unsigned long per
    // item, so count items are copied. A failed read, or data of another format, gives an empty
    // vector.
    std::vector<unsigned long> cardinals(Window window, Atom property, Atom type) {
        std::vector<unsigned long> values;
        Atom actualType = 0;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actualType, &format, &count,
                               &remaining, &data) == Success &&
            data != nullptr) {
            if (format == 32) {
                auto* longs = reinterpret_cast<unsigned long*>(data);
                values.assign(longs, longs + count);
            }
            XFree(data);
        }
        return values;
    }

    std::int32_t pidOf(Window window) {
        auto values = cardinals(window, wmPid, XA_CARDINAL);
        // A window without the property gives 0, which callers treat as no known pid.
        return values.empty() ? 0 : static_cast<std::int32_t>(values.front());
    }

    // The pid of the window or of its nearest ancestor that carries one: the focus and a
    // selection's owner often sit on a child of the client window, the pid on the top-level.
    // 0 for none, None and PointerRoot included.
    std::int32_t pidAbove(Window window) {
        // None is 0 and PointerRoot is 1, so the first test rules out both. The walk stops at the
        // root, and after 32 steps so that a looping tree cannot hold it forever.
        for (int depth = 0; window > PointerRoot && window != root && depth < 32; ++depth) {
            if (std::int32_t pid = pidOf(window)) {
                return pid;
            }
            Window windowRoot = 0, parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            // A failed query, such as on a window that has vanished, ends the walk with 0.
            if (!XQueryTree(display, window, &windowRoot, &parent, &children, &count)) {
                return 0;
            }
            if (children) {
                XFree(children);
            }
            window = parent;
        }
        return 0;
    }

    std::vector<Window> clients() {
        // The stacking list runs from bottom to top; the plain list is read only when the window
        // manager publishes no stacking list.
        auto values = cardinals(root, clientListStacking, XA_WINDOW);
        if (values.empty()) {
            values = cardinals(root, clientList, XA_WINDOW);
        }
        return {values.begin(), values.end()};
    }

    // A server timestamp, so the window manager treats the activation as current.
    Time serverTime() {
        // Appending zero bytes still counts as a change, so the server sends PropertyNotify,
        // carrying its current time, to this window, which listens for property changes.
        XChangeProperty(display, timeWindow, timeProbe, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XFlush(display);
        XEvent event;
        // Waits through at most 50 polls of 10 ms each, half a second in all, for that event.
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (XCheckTypedWindowEvent(display, timeWindow, PropertyNotify, &event)) {
                return event.xproperty.time;
            }
            pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
            ::poll(&descriptor, 1, 10);
        }
        // CurrentTime (0) when the event did not arrive in time.
        return CurrentTime;
    }
};

X11WindowSystem::X11WindowSystem() {
    // The process-wide error handler is installed before the display opens. A failed open leaves
    // connection_ null, and every method checks for that.
    installNonFatalXErrorHandler();
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return;
    }
    connection_ = std::make_unique<Connection>();
    Connection& c = *connection_;
    c.display = display;
    c.root = DefaultRootWindow(display);
    // Passing False creates any atom that is missing, so these atoms are valid even before a
    // window manager sets the properties.
    c.activeWindow = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    c.wmPid = XInternAtom(display, "_NET_WM_PID", False);
    c.clientListStacking = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False);
    c.clientList = XInternAtom(display, "_NET_CLIENT_LIST", False);
    c.timeProbe = XInternAtom(display, "VELLICOR_TIME_PROBE", False);
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    // A 1x1 InputOnly window at -10,-10 that is never mapped; its PropertyChangeMask is what lets
    // serverTime receive its events.
    c.timeWindow = XCreateWindow(display, c.root, -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                                 CopyFromParent, CWEventMask, &attributes);
}

X11WindowSystem::~X11WindowSystem() = default;

X11WindowSystem& X11WindowSystem::shared() {
    // A function-local static: the display opens on first use, initialisation is thread-safe, and
    // the connection closes at exit.
    static X11WindowSystem system;
    return system;
}

std::int32_t X11WindowSystem::frontmostProcessID() {
    std::lock_guard lock(mutex_);
    if (!connection_) {
        return 0;
    }
    auto active = connection_->cardinals(connection_->root, connection_->activeWindow, XA_WINDOW);
    // A zero active window means none is active.
    if (active.empty() || active.front() == 0) {
        return 0;
    }
    return connection_->pidOf(active.front());
}

bool X11WindowSystem::activate(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    if (!connection_ || pid <= 0) {
        return false;
    }
    Connection& c = *connection_;
    Window target = 0;
    for (Window window : c.clients()) { // bottom to top: the last match is the top-most
        if (c.pidOf(window) == pid) {
            target = window;
        }
    }
    if (target == 0) {
        return false;
    }
    // The _NET_ACTIVE_WINDOW message goes to the root with the substructure masks, so the window
    // manager acts on it; data.l[2] names the requester's active window, 0 here.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = c.activeWindow;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2; // from a pager: window managers honour it without focus-stealing rules
    event.xclient.data.l[1] = static_cast<long>(c.serverTime());
    event.xclient.data.l[2] = 0;
    XSendEvent(c.display, c.root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(c.display);
    // True only means the request was sent; whether the window comes forward is up to the window
    // manager.
    return true;
}

std::int32_t X11WindowSystem::keyboardFocusProcessID() {
    std::lock_guard lock(mutex_);
    if (!connection_) {
        return 0;
    }
    Connection& c = *connection_;
    Window window = 0;
    int revertTo = 0;
    XGetInputFocus(c.display, &window, &revertTo);
    // The focus may be None, PointerRoot or a child of a client window, and pidAbove handles each
    // of these.
    return c.pidAbove(window);
}

std::vector<WindowClass> X11WindowSystem::windowClasses(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    std::vector<WindowClass> classes;
    if (!connection_ || pid <= 0) {
        return classes;
    }
    // Each of the pid's client windows adds its own entry, in client-list order, so an application
    // with three windows may give three equal classes.
    for (Window window : connection_->clients()) {
        if (connection_->pidOf(window) != pid) {
            continue;
        }
        XClassHint hint{};
        // A window whose class hint cannot be read is skipped; either half may be null and then
        // reads as an empty string.
        if (XGetClassHint(connection_->display, window, &hint)) {
            classes.push_back({hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""});
            if (hint.res_name) {
                XFree(hint.res_name);
            }
            if (hint.res_class) {
                XFree(hint.res_class);
            }
        }
    }
    return classes;
}

std::int32_t X11WindowSystem::primarySelectionOwnerProcessID() {
    std::lock_guard lock(mutex_);
    if (!connection_) {
        return 0;
    }
    Connection& c = *connection_;
    const Window owner = XGetSelectionOwner(c.display, XA_PRIMARY);
    if (std::int32_t pid = c.pidAbove(owner)) {
        return pid;
    }
    // Browsers own PRIMARY through a window of their own that carries no pid and hangs off the
    // root: a top-level window made through the same connection (the same client) tells it.
    const unsigned long clientBits =
        ~static_cast<unsigned long>(xcb_get_setup(XGetXCBConnection(c.display))->resource_id_mask);
    for (Window client : c.clients()) {
        // Compares only the client's base bits, as X11ClientProcesses does; an owner of 0, meaning
        // no owner, matches nothing.
        if (owner != 0 && (client & clientBits) == (owner & clientBits)) {
            if (std::int32_t pid = c.pidOf(client)) {
                return pid;
            }
        }
    }
    // 0 when neither the owner's ancestors nor any top-level window of its client carries a pid.
    return 0;
}

} // namespace Platform
