#pragma once

#include <cstdint>
#include <optional>
#include <vector>
#include <xcb/xcb.h>

namespace Platform {

// The atom of this name, made on the server if it has none yet; XCB_ATOM_NONE when the
// connection is broken.
xcb_atom_t internAtom(xcb_connection_t* connection, const char* name);

// A window's property of 32-bit values (a CARDINAL or WINDOW list) read whole; empty when the
// window or the property is gone, or the property is of another type or format.
std::vector<std::uint32_t> cardinals(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                     xcb_atom_t type);

// The process behind an X client, told by the _NET_WM_PID of the top-level windows (the window
// manager's _NET_CLIENT_LIST) the client made: every window a client makes carries the client's
// resource base in its high bits. Only a client with a top-level window of its own is told
// apart; one without (a command-line tool, the helper process or second connection some
// applications copy or paste through) stays unknown.
class X11ClientProcesses {
public:
    explicit X11ClientProcesses(xcb_connection_t* connection);

    // Whether the client that made `window` is the process `pid`: true when one of its top-level
    // windows carries that pid, false when they carry only others, none when none carries one.
    std::optional<bool> isProcess(xcb_window_t window, std::int32_t pid) const;

    // The pids the client's top-level windows carry, in the window manager's order; empty when
    // none carries one.
    std::vector<std::int32_t> processesOf(xcb_window_t window) const;

private:
    xcb_connection_t* connection_;
    xcb_atom_t clientList_;
    xcb_atom_t wmPid_;
};

} // namespace Platform
