/*
 * Reads the X root window's _NET_ACTIVE_WINDOW property over the Qt application's XCB connection.
 * It then asks for that window's size and for its origin translated into root coordinates, and
 * combines the two into a QRect. Any piece that is missing along the way answers std::nullopt.
 */
#include "Platform/Screens/X11ActiveWindowLocator.h"

#include "Platform/Windows/X11Properties.h"
#include "Platform/Windows/X11Reply.h"

#include <QGuiApplication>
#include <cstdlib>
#include <xcb/xcb.h>

namespace Platform {

std::optional<QRect> X11ActiveWindowLocator::activeWindowFrame() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) {
        return std::nullopt;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    // Interned once per process and then cached. A NONE result is cached too, so a failed first
    // lookup keeps answering none.
    static const xcb_atom_t activeWindowAtom = internAtom(connection, "_NET_ACTIVE_WINDOW");
    if (activeWindowAtom == XCB_ATOM_NONE) {
        return std::nullopt;
    }

    const auto windows = cardinals(connection, root, activeWindowAtom, XCB_ATOM_WINDOW);
    // An empty property reads as no window, the same as an explicit XCB_WINDOW_NONE.
    const xcb_window_t active = windows.empty() ? xcb_window_t{XCB_WINDOW_NONE} : windows.front();
    if (active == XCB_WINDOW_NONE) {
        return std::nullopt;
    }

    // Both questions about the window travel together: one round trip.
    const xcb_get_geometry_cookie_t geometryCookie = xcb_get_geometry(connection, active);
    const xcb_translate_coordinates_cookie_t originCookie =
        xcb_translate_coordinates(connection, active, root, 0, 0);
    xcb_generic_error_t* error = nullptr;
    XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(connection, geometryCookie, &error));
    // The error is freed without being read: a failed request shows up as a null reply, which is
    // checked below.
    std::free(error);
    error = nullptr;
    XcbReply<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(connection, originCookie, &error));
    std::free(error);
    // A zero width or height counts as no usable frame.
    if (!geometry || !origin || geometry->width == 0 || geometry->height == 0) {
        return std::nullopt;
    }
    // dst_x and dst_y give where the window's own (0,0) lands on the root. For example, a window
    // at 100,50 sized 800x600 gives QRect(100, 50, 800, 600).
    return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
}

} // namespace Platform
