#include "Platform/Screens/Compositing.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

namespace Platform {

namespace {

struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};

xcb_connection_t* qtConnection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

int screenNumber() {
    int screen = 0;
    if (const char* display = std::getenv("DISPLAY")) {
        const std::string name(display);
        const auto dot = name.rfind('.');
        const auto colon = name.rfind(':');
        if (dot != std::string::npos && colon != std::string::npos && dot > colon) {
            screen = std::atoi(name.c_str() + dot + 1);
        }
    }
    return screen;
}

// The EWMH way: a compositing manager owns the selection _NET_WM_CM_S<screen number>.
xcb_atom_t compositingSelection(xcb_connection_t* connection) {
    static xcb_atom_t atom = XCB_ATOM_NONE;
    if (atom == XCB_ATOM_NONE) {
        const std::string selection = "_NET_WM_CM_S" + std::to_string(screenNumber());
        std::unique_ptr<xcb_intern_atom_reply_t, FreeDeleter> reply(xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(selection.size()), selection.c_str()),
            nullptr));
        if (reply) {
            atom = reply->atom;
        }
    }
    return atom;
}

bool hasOwner(xcb_connection_t* connection, xcb_atom_t selection) {
    std::unique_ptr<xcb_get_selection_owner_reply_t, FreeDeleter> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr));
    return owner && owner->owner != XCB_WINDOW_NONE;
}

} // namespace

bool isCompositingManagerRunning() {
    xcb_connection_t* connection = qtConnection();
    if (!connection) {
        return false;
    }
    const xcb_atom_t selection = compositingSelection(connection);
    return selection != XCB_ATOM_NONE && hasOwner(connection, selection);
}

CompositingWatch::CompositingWatch(std::function<void()> onChange) : onChange_(std::move(onChange)) {
    xcb_connection_t* connection = qtConnection();
    if (!connection) {
        return;
    }
    selection_ = compositingSelection(connection);
    if (selection_ == XCB_ATOM_NONE) {
        return;
    }
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (xfixes && xfixes->present) {
        // Every client states the version it speaks before its first XFixes request.
        std::free(
            xcb_xfixes_query_version_reply(connection, xcb_xfixes_query_version(connection, 5, 0), nullptr));
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int index = screenNumber(); index > 0 && screens.rem > 1; --index) {
            xcb_screen_next(&screens);
        }
        xcb_xfixes_select_selection_input(connection, screens.data->root, selection_,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        notifyEvent_ = static_cast<std::uint8_t>(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);
        watching_ = true;
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    // Asked after subscribing, so no change falls between the answer and the notices.
    running_ = hasOwner(connection, selection_);
}

CompositingWatch::~CompositingWatch() {
    if (watching_ && QCoreApplication::instance()) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }
}

bool CompositingWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || !message) {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != notifyEvent_) {
        return false;
    }
    const auto* notify = static_cast<const xcb_xfixes_selection_notify_event_t*>(message);
    if (notify->selection != selection_) {
        return false;
    }
    const bool running = notify->owner != XCB_WINDOW_NONE;
    if (running != running_) {
        running_ = running;
        if (onChange_) {
            onChange_();
        }
    }
    return false; // Qt follows the compositing manager too
}

} // namespace Platform
