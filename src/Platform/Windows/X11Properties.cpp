/*
 * Reads EWMH facts over xcb. internAtom and cardinals each wrap one request and reply, and
 * X11ClientProcesses combines them to map a window to the pids on its client's top-level windows.
 * Each reply is freed through XcbReply, and a failure yields XCB_ATOM_NONE or an empty result
 * rather than an error.
 */
#include "Platform/Windows/X11Properties.h"

#include "Platform/Windows/X11Reply.h"

#include <algorithm>
#include <cstring>

namespace Platform {

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    // A 0 for only_if_exists makes the server create the atom when it is missing; a null reply
    // gives XCB_ATOM_NONE.
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::vector<std::uint32_t> cardinals(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                     xcb_atom_t type) {
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, 65536), nullptr));
    // Format 32 is needed for the uint32 view below; a property of another type is rejected here
    // as well.
    if (!reply || reply->format != 32 || reply->type != type) {
        return {};
    }
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    // The value length is counted in bytes, so dividing by 4 gives the number of values: 12 bytes
    // yield three.
    return {values, values + xcb_get_property_value_length(reply.get()) / 4};
}

X11ClientProcesses::X11ClientProcesses(xcb_connection_t* connection)
    : connection_(connection), clientList_(internAtom(connection, "_NET_CLIENT_LIST")),
      wmPid_(internAtom(connection, "_NET_WM_PID")) {}

std::vector<std::int32_t> X11ClientProcesses::processesOf(xcb_window_t window) const {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    // The complement of the resource-id mask keeps a client's base bits: with mask 0x001fffff,
    // windows 0x04200007 and 0x04200123 both give 0x04200000 and so count as one client.
    const std::uint32_t clientBits = ~setup->resource_id_mask;
    const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
    std::vector<std::int32_t> result;
    for (std::uint32_t topLevel : cardinals(connection_, root, clientList_, XCB_ATOM_WINDOW)) {
        if ((topLevel & clientBits) != (window & clientBits)) {
            continue;
        }
        // Only the first _NET_WM_PID value is used; a top-level window without the property adds
        // nothing.
        if (const auto pids = cardinals(connection_, topLevel, wmPid_, XCB_ATOM_CARDINAL); !pids.empty()) {
            result.push_back(static_cast<std::int32_t>(pids.front()));
        }
    }
    return result;
}

std::optional<bool> X11ClientProcesses::isProcess(xcb_window_t window, std::int32_t pid) const {
    const std::vector<std::int32_t> pids = processesOf(window);
    // No pid on any of the client's top-level windows means unknown, not false.
    if (pids.empty()) {
        return std::nullopt;
    }
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

} // namespace Platform
