// A clipboard manager for the desktop tests, the manager side of the save-targets handshake and
// nothing else (Debian's clipboard managers either do not own CLIPBOARD_MANAGER or do not answer
// the handshake):
//   ClipboardManagerStandIn
// Owns CLIPBOARD_MANAGER and prints "ready". On a SAVE_TARGETS request it reads every target of
// the clipboard from its owner (INCR too), takes the clipboard and serves the copy, answers the
// request, and prints "saved <count>". Runs until killed.
#include "Platform/Clipboard/ClipboardKeeperData.h"
#include "Platform/Clipboard/Keeper/SelectionServer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <xcb/xcb.h>

namespace {

// Lets xcb replies and events, which xcb allocates with malloc, be released through free when
// their unique_ptr goes out of scope.
struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;
using Event = Reply<xcb_generic_event_t>;

// The connection and window are shared by every helper: the window receives each converted
// selection and the property-change events. The server stays null until the first save succeeds.
xcb_connection_t* connection = nullptr;
xcb_window_t window = 0;
std::unique_ptr<Platform::SelectionServer> server; // serves the saved copy

// Interns the name, creating the atom if needed, with a blocking round trip. A failed reply yields
// XCB_ATOM_NONE.
xcb_atom_t atom(const char* name) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Returns an empty string when the server returns no reply, so such a target never matches the
// names skipped in saveClipboard.
std::string atomName(xcb_atom_t value) {
    Reply<xcb_get_atom_name_reply_t> reply(
        xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, value), nullptr));
    return reply
               ? std::string(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()))
               : std::string();
}

// The next event matching, within a few seconds; every other event goes to the copy being served.
template <typename Match> Event waitFor(Match match) {
    // A null result means either this five-second deadline passed or the connection broke. Each
    // caller treats both as failure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        // Drains events already read into xcb's queue before polling the socket, since poll would
        // not wake for those.
        while (Event event{xcb_poll_for_event(connection)}) {
            if (match(event.get())) {
                return event;
            }
            // Forwarding keeps the saved copy served to other requestors while a new save is in
            // progress.
            if (server) {
                server->handle(event.get());
            }
        }
        if (xcb_connection_has_error(connection) != 0) {
            return nullptr;
        }
        pollfd watched{xcb_get_file_descriptor(connection), POLLIN, 0};
        // Waits at most 100 ms, so the deadline is rechecked even when no event comes.
        poll(&watched, 1, 100);
    }
    return nullptr;
}

struct Property {
    std::string type;
    Platform::ClipboardBytes bytes;
};

// Deleting the property on read (delete = 1) is what tells an INCR owner to send its next chunk. A
// length of 0x1fffffff 32-bit units takes any property whole.
std::optional<Property> takeProperty(xcb_atom_t property) {
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x1fffffff),
        nullptr));
    if (!reply) {
        return std::nullopt;
    }
    const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
    return Property{atomName(reply->type),
                    Platform::ClipboardBytes(data, data + xcb_get_property_value_length(reply.get()))};
}

std::optional<Property> fetch(xcb_atom_t target) {
    const xcb_atom_t property = atom("STAND_IN_TRANSFER");
    // The same property name serves every fetch, because each fetch reads and deletes it before
    // the next conversion starts.
    xcb_convert_selection(connection, window, atom("CLIPBOARD"), target, property, XCB_CURRENT_TIME);
    xcb_flush(connection);
    Event notify = waitFor(
        [](const xcb_generic_event_t* e) { return (e->response_type & 0x7f) == XCB_SELECTION_NOTIFY; });
    // A refusal has property None. Both that and a timeout make the target count as unavailable.
    if (!notify ||
        reinterpret_cast<const xcb_selection_notify_event_t*>(notify.get())->property == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    auto first = takeProperty(property);
    // Flushing sends the deletion now, and for INCR that deletion starts the transfer.
    xcb_flush(connection);
    if (!first || first->type != "INCR") {
        return first;
    }
    // The INCR announcement's type is dropped, and the type comes from the chunks. For example,
    // 600 KiB sent as 256 KiB, 256 KiB, 88 KiB and then an empty chunk ends with 600 KiB in whole.
    Property whole{"", {}};
    while (true) {
        Event more = waitFor([&](const xcb_generic_event_t* e) {
            const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
            return (e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && p->window == window &&
                   p->atom == property && p->state == XCB_PROPERTY_NEW_VALUE;
        });
        if (!more) {
            return std::nullopt;
        }
        auto chunk = takeProperty(property);
        xcb_flush(connection);
        if (!chunk) {
            return std::nullopt;
        }
        // A zero-length chunk marks the end of the transfer.
        if (chunk->bytes.empty()) {
            return whole;
        }
        whole.type = chunk->type;
        whole.bytes.insert(whole.bytes.end(), chunk->bytes.begin(), chunk->bytes.end());
    }
}

std::vector<Platform::KeeperTarget> saveClipboard() {
    std::vector<Platform::KeeperTarget> saved;
    auto list = fetch(atom("TARGETS"));
    if (!list) {
        return saved;
    }
    // TARGETS holds 32-bit atoms, so 20 bytes give 5 targets. Any trailing partial atom is dropped
    // by the division.
    std::vector<xcb_atom_t> targets(list->bytes.size() / sizeof(xcb_atom_t));
    std::memcpy(targets.data(), list->bytes.data(), targets.size() * sizeof(xcb_atom_t));
    for (xcb_atom_t target : targets) {
        const std::string name = atomName(target);
        // These targets describe or drive the selection rather than carry its content, so they are
        // not saved.
        if (name == "TARGETS" || name == "TIMESTAMP" || name == "MULTIPLE" || name == "SAVE_TARGETS") {
            continue;
        }
        // A target that fails to convert is left out, and the rest are still saved.
        if (auto data = fetch(target)) {
            saved.push_back({name, data->type, std::move(data->bytes)});
        }
    }
    return saved;
}

} // namespace

int main() {
    connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    window = xcb_generate_id(connection);
    // Property-change events serve both the timestamp below and the INCR chunk notifications in
    // fetch.
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    const xcb_atom_t manager = atom("CLIPBOARD_MANAGER");
    const xcb_atom_t saveTargets = atom("SAVE_TARGETS");
    // The current server time, from a property change on our own window.
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, atom("STAND_IN_TIME"), XCB_ATOM_INTEGER, 32,
                        0, nullptr);
    xcb_flush(connection);
    // Appending zero items still raises a PropertyNotify that carries the server time. If none
    // arrives within five seconds, the claim uses XCB_CURRENT_TIME.
    Event stamp = waitFor(
        [](const xcb_generic_event_t* e) { return (e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY; });
    xcb_set_selection_owner(connection, window, manager,
                            stamp ? reinterpret_cast<const xcb_property_notify_event_t*>(stamp.get())->time
                                  : XCB_CURRENT_TIME);
    xcb_flush(connection);
    std::printf("ready\n");
    std::fflush(stdout);

    // Blocks until an event arrives, and ends only when the connection breaks.
    while (Event event{xcb_wait_for_event(connection)}) {
        const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event.get());
        // The request fields are read only after the type check passes, because of short-circuit
        // evaluation.
        if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST || request->selection != manager) {
            if (server) {
                server->handle(event.get());
            }
            continue;
        }
        // The notify starts as a refusal. Every request on CLIPBOARD_MANAGER gets an answer, and
        // only a completed save turns it into success.
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request->time;
        notify.requestor = request->requestor;
        notify.selection = request->selection;
        notify.target = request->target;
        notify.property = XCB_ATOM_NONE;
        const xcb_window_t requestor = request->requestor;
        // A requestor that names no property gets the answer under the target atom instead.
        const xcb_atom_t property = request->property == XCB_ATOM_NONE ? request->target : request->property;
        if (request->target == saveTargets) {
            auto saved = saveClipboard();
            const std::size_t count = saved.size();
            // When nothing was saved, the clipboard is not taken, the request is refused, and
            // "saved 0" is still printed.
            if (count > 0) {
                // The earlier saved copy is dropped before the new one replaces it.
                server.reset();
                server = std::make_unique<Platform::SelectionServer>(connection, std::move(saved));
                std::string failure;
                if (server->claim("CLIPBOARD", failure)) {
                    notify.property = property;
                }
            }
            std::printf("saved %zu\n", count);
            std::fflush(stdout);
        }
        // With an empty event mask, the event goes to the client that created the requestor
        // window.
        xcb_send_event(connection, 0, requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&notify));
        xcb_flush(connection);
    }
    return 0;
}
