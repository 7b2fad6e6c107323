/*
 * Refreshes the X server time that Qt holds by changing a property on the root window and turning
 * the event loop until Qt's own connection has read the resulting property notification.
 * refreshX11ServerTime installs a PropertyChangeWatch on the application, writes an empty property
 * and flushes. It then polls processEvents with 1 ms sleeps until the watch has seen the event or
 * the deadline passes. The watch lives on the stack, so it is removed before the function returns
 * on every path that installed it.
 */
#include "Platform/Clipboard/X11ServerTime.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <X11/Xlib.h>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <xcb/xcb.h>

namespace Platform {

namespace {

// Upper bound on the wait; when Qt has not read the notification by then, the function returns
// anyway and Qt keeps the time it had.
constexpr auto answerDeadline = std::chrono::milliseconds(250);

// Notes the property change once Qt's connection reads it; Qt takes the event's time right after
// the filters have seen it.
class PropertyChangeWatch final : public QAbstractNativeEventFilter {
public:
    PropertyChangeWatch(xcb_window_t window, xcb_atom_t atom) : window_(window), atom_(atom) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // Masking with 0x7f drops the high bit the server sets on events another client sent, so
        // those are matched too.
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            if (notify->window == window_ && notify->atom == atom_) {
                seen = true;
            }
        }
        // Returning false lets Qt handle the event as well, which is how it takes the event's
        // time.
        return false;
    }

    bool seen = false;

private:
    xcb_window_t window_;
    xcb_atom_t atom_;
};

xcb_atom_t timestampAtom(xcb_connection_t* connection) {
    // Only-if-exists is 0, so the server creates the atom if it does not exist yet; the length
    // passed leaves out the terminating null.
    static const char name[] = "_VELLICOR_SERVER_TIME";
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof(name) - 1, name), nullptr);
    if (reply == nullptr) {
        return XCB_ATOM_NONE;
    }
    const xcb_atom_t atom = reply->atom;
    free(reply);
    return atom;
}

} // namespace

void refreshX11ServerTime() {
    auto* application = qGuiApp;
    auto* x11 = application ? application->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 == nullptr || x11->connection() == nullptr || x11->display() == nullptr) {
        return;
    }
    xcb_connection_t* connection = x11->connection();
    // Interned once per process, with the first connection seen; a failed intern is kept as
    // XCB_ATOM_NONE too, so every later call returns at once.
    static const xcb_atom_t atom = timestampAtom(connection);
    if (atom == XCB_ATOM_NONE) {
        return;
    }
    // Qt listens for property changes on the root window of its default screen.
    const auto root = static_cast<xcb_window_t>(DefaultRootWindow(x11->display()));
    PropertyChangeWatch watch(root, atom);
    application->installNativeEventFilter(&watch);
    // Replace mode with zero elements leaves the value empty, but the server still sends a
    // property notification carrying its current time.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, root, atom, XCB_ATOM_INTEGER, 32, 0, nullptr);
    xcb_flush(connection);
    const auto deadline = std::chrono::steady_clock::now() + answerDeadline;
    while (true) {
        // Turning the loop is what lets Qt's connection read the notification and run the filter;
        // user input stays queued.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (watch.seen || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    application->removeNativeEventFilter(&watch);
}

} // namespace Platform
