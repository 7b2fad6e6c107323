/*
 * Measures whether the clipboard owner can hand over every format it lists within a bound, over a
 * private xcb connection. Check looks up the owner and makes a hidden window, then fetches
 * TARGETS, then each data format in turn, discarding the bytes. All waits count against one
 * deadline fixed before connecting, so the bound covers the whole read rather than each format.
 * Only lateness produces a message; a missing owner, a broken connection or a refusal produce
 * none.
 */
#include "Platform/Clipboard/X11OwnerCheck.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <vector>
#include <xcb/xcb.h>

namespace Platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Replies and events from xcb are malloc'd, so they are freed with std::free.
template <typename Reply> using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply> Owned<Reply> own(Reply* reply) {
    return Owned<Reply>(reply, &std::free);
}

// Interns the name, creating the atom if needed; None when the reply fails.
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    auto reply = own(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// When the name cannot be had, "format N" still gives the message something to name.
std::string atomName(xcb_connection_t* connection, xcb_atom_t atom) {
    auto reply = own(xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, atom), nullptr));
    return reply ? std::string(xcb_get_atom_name_name(reply.get()),
                               static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())))
                 : std::string("format ") + std::to_string(atom);
}

// whole: the awaited event came; refused: the owner answered with no property; late: the deadline
// passed; failed: the connection broke or a property could not be read.
enum class Transfer { whole, refused, late, failed };

class Check {
public:
    Check(xcb_connection_t* connection, SteadyClock::time_point deadline)
        : connection_(connection), deadline_(deadline) {}

    // False on a broken connection or when nobody owns CLIPBOARD, which the caller reports as
    // nothing to say.
    bool open() {
        if (xcb_connection_has_error(connection_)) {
            return false;
        }
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        clipboard_ = atom(connection_, "CLIPBOARD");
        targets_ = atom(connection_, "TARGETS");
        incr_ = atom(connection_, "INCR");
        property_ = atom(connection_, "VELLICOR_OWNER_CHECK");
        auto owner = own(xcb_get_selection_owner_reply(
            connection_, xcb_get_selection_owner(connection_, clipboard_), nullptr));
        if (!owner || owner->owner == XCB_NONE) {
            return false;
        }
        window_ = xcb_generate_id(connection_);
        // PropertyChange events are needed because each part of an incremental transfer shows up
        // as a new value on the window's property.
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        return true;
    }

    // The owner's formats; none when it did not list them in time.
    std::optional<std::vector<xcb_atom_t>> formats(Transfer& transfer) {
        std::vector<std::uint8_t> bytes;
        transfer = fetch(targets_, bytes);
        if (transfer != Transfer::whole) {
            return std::nullopt;
        }
        // TARGETS holds 32-bit atoms; bytes that do not fill a whole atom are dropped, e.g. 12
        // bytes give 3 atoms.
        std::vector<xcb_atom_t> atoms(bytes.size() / sizeof(xcb_atom_t));
        std::memcpy(atoms.data(), bytes.data(), atoms.size() * sizeof(xcb_atom_t));
        return atoms;
    }

    // One format, incrementally when the owner sends it so.
    Transfer fetch(xcb_atom_t target, std::vector<std::uint8_t>& bytes) {
        bytes.clear();
        // Deleted first so that a value left from an earlier format is not read as this one's.
        xcb_delete_property(connection_, window_, property_);
        xcb_convert_selection(connection_, window_, clipboard_, target, property_, XCB_CURRENT_TIME);
        xcb_flush(connection_);
        bool refused = false;
        const Transfer notified = waitFor([&](xcb_generic_event_t* event) {
            if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) {
                return false;
            }
            const auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event);
            // The target is not compared, so any SelectionNotify for this window and selection
            // ends the wait.
            if (notify->requestor != window_ || notify->selection != clipboard_) {
                return false;
            }
            refused = notify->property == XCB_NONE;
            return true;
        });
        if (notified != Transfer::whole) {
            return notified;
        }
        if (refused) {
            return Transfer::refused;
        }
        bool incremental = false;
        // take also deletes the property, which for an incremental transfer tells the owner to
        // send its first part.
        if (!take(bytes, incremental)) {
            return Transfer::failed;
        }
        while (incremental) {
            const Transfer chunk = waitFor([&](xcb_generic_event_t* event) {
                if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) {
                    return false;
                }
                const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
                return notify->window == window_ && notify->atom == property_ &&
                       notify->state == XCB_PROPERTY_NEW_VALUE;
            });
            if (chunk != Transfer::whole) {
                return chunk;
            }
            // An empty part adds nothing, so the unchanged size marks the end of the transfer.
            const std::size_t before = bytes.size();
            bool again = false;
            if (!take(bytes, again)) {
                return Transfer::failed;
            }
            incremental = bytes.size() != before; // an empty chunk ends the transfer
        }
        return Transfer::whole;
    }

private:
    // Reads and deletes the property; an INCR type starts an incremental transfer.
    bool take(std::vector<std::uint8_t>& bytes, bool& incremental) {
        // The length is in 32-bit units, so UINT32_MAX / 4 asks for the whole value; the delete
        // flag of 1 removes the property once read.
        auto reply =
            own(xcb_get_property_reply(connection_,
                                       xcb_get_property(connection_, 1, window_, property_,
                                                        XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4),
                                       nullptr));
        if (!reply) {
            return false;
        }
        // An INCR value is only a size estimate and is not appended; the data follows in parts.
        incremental = reply->type == incr_;
        if (!incremental) {
            const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
            bytes.insert(bytes.end(), data, data + xcb_get_property_value_length(reply.get()));
        }
        xcb_flush(connection_);
        return true;
    }

    // Drains every queued event first, discarding those that do not match, and only then sleeps in
    // poll until data arrives or the deadline passes.
    template <typename Match> Transfer waitFor(Match matches) {
        while (true) {
            while (auto* event = xcb_poll_for_event(connection_)) {
                const auto owned = own(event);
                if (matches(event)) {
                    return Transfer::whole;
                }
            }
            if (xcb_connection_has_error(connection_)) {
                return Transfer::failed;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - SteadyClock::now()).count();
            if (left <= 0) {
                return Transfer::late;
            }
            pollfd source{xcb_get_file_descriptor(connection_), POLLIN, 0};
            // poll's result is not needed: the loop drains events again and recomputes the time
            // left either way.
            poll(&source, 1, static_cast<int>(left));
        }
    }

    xcb_connection_t* connection_;
    const SteadyClock::time_point deadline_;
    xcb_atom_t clipboard_ = XCB_ATOM_NONE, targets_ = XCB_ATOM_NONE, incr_ = XCB_ATOM_NONE,
               property_ = XCB_ATOM_NONE;
    xcb_window_t window_ = XCB_NONE;
};

} // namespace

std::optional<std::string> clipboardOwnerTooSlow(std::chrono::milliseconds bound) {
    // The deadline is set before connecting, so connection time counts against the bound.
    const auto deadline = SteadyClock::now() + bound;
    // xcb_connect with null arguments uses DISPLAY; a failed connect still yields an object in
    // error state, which open() checks.
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
        xcb_connect(nullptr, nullptr), &xcb_disconnect);
    Check check(connection.get(), deadline);
    if (!check.open()) {
        return std::nullopt;
    }
    const std::string within = " within " + std::to_string(bound.count()) + " ms";
    Transfer transfer = Transfer::whole;
    const auto formats = check.formats(transfer);
    // Only a late list is worth a message; a refused list or a broken connection says nothing
    // about speed.
    if (!formats) {
        return transfer == Transfer::late ? std::optional("the owner did not list its formats" + within)
                                          : std::nullopt;
    }
    // Protocol targets carry no data of their own, so they are skipped.
    static const std::vector<std::string> meta{"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE"};
    std::vector<std::uint8_t> bytes;
    for (const xcb_atom_t format : *formats) {
        const std::string name = atomName(connection.get(), format);
        if (std::find(meta.begin(), meta.end(), name) != meta.end()) {
            continue;
        }
        // fetch clears the buffer, so only one format's bytes are held at a time.
        transfer = check.fetch(format, bytes);
        if (transfer == Transfer::late) {
            return "the owner did not hand over " + name + within;
        }
        // A broken connection ends the check with nothing to say; refused formats are passed over
        // and the loop goes on.
        if (transfer == Transfer::failed) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace Platform
