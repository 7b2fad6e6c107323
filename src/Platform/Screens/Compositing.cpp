#include "Platform/Screens/Compositing.h"

#include <QGuiApplication>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <xcb/xcb.h>

namespace Platform {

namespace {

struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};

xcb_connection_t* qtConnection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

} // namespace

// The EWMH way: a compositing manager owns the selection _NET_WM_CM_S<screen number>.
bool isCompositingManagerRunning() {
    xcb_connection_t* connection = qtConnection();
    if (!connection) {
        return false;
    }
    static xcb_atom_t atom = XCB_ATOM_NONE;
    if (atom == XCB_ATOM_NONE) {
        int screen = 0;
        if (const char* display = std::getenv("DISPLAY")) {
            const std::string name(display);
            const auto dot = name.rfind('.');
            const auto colon = name.rfind(':');
            if (dot != std::string::npos && colon != std::string::npos && dot > colon) {
                screen = std::atoi(name.c_str() + dot + 1);
            }
        }
        const std::string selection = "_NET_WM_CM_S" + std::to_string(screen);
        std::unique_ptr<xcb_intern_atom_reply_t, FreeDeleter> reply(xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(selection.size()), selection.c_str()),
            nullptr));
        if (!reply) {
            return false;
        }
        atom = reply->atom;
    }
    std::unique_ptr<xcb_get_selection_owner_reply_t, FreeDeleter> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom), nullptr));
    return owner && owner->owner != XCB_WINDOW_NONE;
}

} // namespace Platform
