#include "Platform/KeyGrabs/X11KeyboardGrab.h"

#include "Platform/Windows/X11Reply.h"

#include <xcb/xcb.h>

namespace Platform {

bool X11KeyboardGrab::take(xcb_connection_t* connection, std::uint32_t window) {
    if (!connection || window == 0) {
        return false;
    }
    // owner_events false: every key is reported to this window, whichever of our windows has
    // the focus. Asked for with a reply, so the grab holds before the caller goes on.
    auto cookie =
        xcb_grab_keyboard(connection, 0, window, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    XcbReply<xcb_grab_keyboard_reply_t> reply(xcb_grab_keyboard_reply(connection, cookie, nullptr));
    connection_ = reply && reply->status == XCB_GRAB_STATUS_SUCCESS ? connection : nullptr;
    return held();
}

void X11KeyboardGrab::release() {
    if (!connection_) {
        return;
    }
    xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
    xcb_flush(connection_);
    connection_ = nullptr;
}

} // namespace Platform
