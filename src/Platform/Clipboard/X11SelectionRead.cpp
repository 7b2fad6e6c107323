/*
 * Reads a selection's content over a private xcb connection. Reader names the owner, makes a
 * hidden window and fetches one format at a time, each answer bounded on its own. readX11Selection
 * either lists the owner's formats and fetches every one that holds data, or tries the wanted
 * names in order and keeps the first the owner hands over. After each request it checks that the
 * same owner still holds the selection, and it marks the snapshot incomplete with a reason when
 * anything stops the read. readX11SelectionText builds on it for UTF8_STRING or STRING text.
 */
#include "Platform/Clipboard/X11SelectionRead.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <xcb/xcb.h>

namespace Platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

template <typename Reply> using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply> Owned<Reply> own(Reply* reply) {
    return Owned<Reply>(reply, &std::free);
}

using Connection = std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)>;

// The name length is passed as 16 bits, which the request's length field holds.
xcb_atom_t atom(xcb_connection_t* connection, const std::string& name) {
    auto reply = own(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The names of many atoms in one round trip each way.
std::vector<std::string> atomNames(xcb_connection_t* connection, const std::vector<xcb_atom_t>& atoms) {
    // Every request is sent before any reply is awaited, so n lookups cost about one round trip
    // rather than n.
    std::vector<xcb_get_atom_name_cookie_t> cookies;
    cookies.reserve(atoms.size());
    for (const xcb_atom_t atom : atoms) {
        cookies.push_back(xcb_get_atom_name(connection, atom));
    }
    std::vector<std::string> names;
    names.reserve(atoms.size());
    for (const auto cookie : cookies) {
        auto reply = own(xcb_get_atom_name_reply(connection, cookie, nullptr));
        names.push_back(
            reply ? std::string(xcb_get_atom_name_name(reply.get()),
                                static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())))
                  : std::string());
    }
    return names;
}

// Targets that are no data of their own: the protocol's, and server resources (a pixmap's id
// means nothing once its owner is gone).
bool isMetaTarget(const std::string& name) {
    static const std::vector<std::string> meta{
        "TARGETS",         "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE",  "INSERT_SELECTION",
        "INSERT_PROPERTY", "PIXMAP",   "BITMAP",    "DRAWABLE",     "COLORMAP"};
    // An empty name, which a failed lookup gives, is treated as meta so that format is skipped.
    return name.empty() || std::find(meta.begin(), meta.end(), name) != meta.end();
}

enum class Transfer { whole, refused, late, failed };

class Reader {
public:
    // Three round trips here, one per interned atom.
    Reader(xcb_connection_t* connection, const char* selection, std::chrono::milliseconds bound)
        : connection_(connection), bound_(bound) {
        selection_ = atom(connection_, selection);
        incr_ = atom(connection_, "INCR");
        property_ = atom(connection_, "VELLICOR_SELECTION_READ");
    }

    // The owner of the moment; 0 when none.
    std::uint32_t owner() {
        auto reply = own(xcb_get_selection_owner_reply(
            connection_, xcb_get_selection_owner(connection_, selection_), nullptr));
        // A failed reply reads as 0, the same as no owner.
        return reply ? reply->owner : 0;
    }

    // Must run before fetch, which needs the window as requestor.
    void open() {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    }

    // One format, incrementally when the owner sends it so; each answer bounded.
    Transfer fetch(xcb_atom_t target, ClipboardBytes& bytes) {
        bytes.clear();
        xcb_delete_property(connection_, window_, property_);
        xcb_convert_selection(connection_, window_, selection_, target, property_, XCB_CURRENT_TIME);
        xcb_flush(connection_);
        bool refused = false;
        const Transfer notified = waitFor([&](const xcb_generic_event_t* event) {
            if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) {
                return false;
            }
            const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
            // The target is compared as well, so a late answer to an earlier request for another
            // format is not taken for this one.
            if (notify->requestor != window_ || notify->selection != selection_ || notify->target != target) {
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
        if (!take(bytes, incremental)) {
            return Transfer::failed;
        }
        while (incremental) {
            // Each part is asked for by deleting the last one; an empty part ends the transfer.
            const Transfer part = waitFor([&](const xcb_generic_event_t* event) {
                if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) {
                    return false;
                }
                const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
                return notify->window == window_ && notify->atom == property_ &&
                       notify->state == XCB_PROPERTY_NEW_VALUE;
            });
            if (part != Transfer::whole) {
                return part;
            }
            const std::size_t before = bytes.size();
            bool again = false;
            if (!take(bytes, again)) {
                return Transfer::failed;
            }
            // An empty part adds nothing, which ends the loop.
            incremental = bytes.size() != before;
        }
        return Transfer::whole;
    }

    // The owner's formats; absent when it did not list them.
    std::optional<std::vector<xcb_atom_t>> targets(Transfer& transfer) {
        ClipboardBytes bytes;
        // TARGETS is interned on each call, one more round trip.
        transfer = fetch(atom(connection_, "TARGETS"), bytes);
        if (transfer != Transfer::whole) {
            return std::nullopt;
        }
        // TARGETS holds 32-bit atoms, e.g. 8 bytes give 2; a partial atom at the end is dropped.
        std::vector<xcb_atom_t> atoms(bytes.size() / sizeof(xcb_atom_t));
        std::memcpy(atoms.data(), bytes.data(), atoms.size() * sizeof(xcb_atom_t));
        return atoms;
    }

private:
    // Reads and deletes the property (the deletion asks an incremental owner for its next part);
    // an INCR type starts an incremental transfer.
    bool take(ClipboardBytes& bytes, bool& incremental) {
        // The length is in 32-bit units, so UINT32_MAX / 4 asks for the whole value; the delete
        // flag of 1 removes it once read.
        auto reply =
            own(xcb_get_property_reply(connection_,
                                       xcb_get_property(connection_, 1, window_, property_,
                                                        XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4),
                                       nullptr));
        if (!reply) {
            return false;
        }
        // An INCR value is only a size estimate and is not kept.
        incremental = reply->type == incr_;
        if (!incremental) {
            const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
            const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply.get()));
            bytes.insert(bytes.end(), data, data + length);
        }
        xcb_flush(connection_);
        return true;
    }

    template <typename Match> Transfer waitFor(Match matches) {
        // The deadline restarts with each wait, so the bound holds per answer: a large incremental
        // transfer may take many bounds in total as long as each part comes in time.
        const auto deadline = SteadyClock::now() + bound_;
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
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
            if (left <= 0) {
                return Transfer::late;
            }
            pollfd source{xcb_get_file_descriptor(connection_), POLLIN, 0};
            // poll sleeps at most 100 ms, so the connection error check runs at least that often.
            poll(&source, 1, static_cast<int>(std::min<long long>(left, 100)));
        }
    }

    xcb_connection_t* connection_;
    const std::chrono::milliseconds bound_;
    xcb_atom_t selection_ = XCB_ATOM_NONE, incr_ = XCB_ATOM_NONE, property_ = XCB_ATOM_NONE;
    xcb_window_t window_ = XCB_NONE;
};

// A failed connect is turned into a null pointer, so the caller has one thing to check.
Connection connect() {
    Connection connection(xcb_connect(nullptr, nullptr), &xcb_disconnect);
    if (xcb_connection_has_error(connection.get()) != 0) {
        connection.reset();
    }
    return connection;
}

std::string within(std::chrono::milliseconds bound) {
    return " within " + std::to_string(bound.count()) + " ms";
}

} // namespace

X11SelectionRead readX11Selection(const char* selection, const std::vector<std::string>& wanted,
                                  std::chrono::milliseconds answerBound) {
    X11SelectionRead read;
    const Connection connection = connect();
    if (!connection) {
        return read;
    }
    Reader reader(connection.get(), selection, answerBound);
    // With no owner, the read comes back empty and is not marked incomplete.
    read.owner = reader.owner();
    if (read.owner == 0) {
        return read;
    }
    reader.open();
    ClipboardSnapshot& snapshot = read.snapshot;
    // Whether the owner asked is still the owner; what a replacement hands over is never mixed in.
    auto ownerLeft = [&](const std::string& what) {
        const std::uint32_t now = reader.owner();
        if (now == read.owner) {
            return false;
        }
        read.ownerReplaced = now != 0;
        snapshot.incomplete =
            std::string(now == 0 ? "the owner went away" : "another owner took the clipboard") + " while " +
            what + " was read";
        return true;
    };

    std::vector<std::string> names;
    std::vector<xcb_atom_t> atoms;
    // An empty wanted list means every format the owner lists.
    if (wanted.empty()) {
        Transfer transfer = Transfer::whole;
        const auto listed = reader.targets(transfer);
        if (!listed) {
            // A vanished or replaced owner is reported in preference to lateness; a refused list
            // leaves the snapshot empty and unmarked.
            if (!ownerLeft("its list of formats") && transfer == Transfer::late) {
                snapshot.incomplete = "the owner did not list its formats" + within(answerBound);
                snapshot.ownerSilent = true;
            }
            return read;
        }
        const std::vector<std::string> listedNames = atomNames(connection.get(), *listed);
        for (std::size_t index = 0; index < listed->size(); ++index) {
            const std::string& name = listedNames[index];
            // Duplicates keep the first atom of each name, e.g. a list naming UTF8_STRING twice
            // fetches it once.
            if (!isMetaTarget(name) && std::find(names.begin(), names.end(), name) == names.end()) {
                names.push_back(name);
                atoms.push_back((*listed)[index]);
            }
        }
    } else {
        // The wanted names are tried in this order, and each is interned with its own round trip.
        names = wanted;
        for (const auto& name : wanted) {
            atoms.push_back(atom(connection.get(), name));
        }
    }

    ClipboardSnapshot::Item item;
    for (std::size_t index = 0; index < atoms.size(); ++index) {
        ClipboardBytes bytes;
        const Transfer transfer = reader.fetch(atoms[index], bytes);
        // Checked after each fetch, so a change of owner is caught before a replacement's answer
        // could be kept.
        if (ownerLeft(names[index])) {
            // Whole when the owner answered before it went away; a replacement's bytes are not kept.
            if (transfer == Transfer::whole && !read.ownerReplaced) {
                item.emplace_back(names[index], std::move(bytes));
            }
            break;
        }
        // A late or failed format stops the read, and the formats already read are still returned.
        if (transfer == Transfer::late) {
            snapshot.incomplete = "the owner did not answer for " + names[index] + within(answerBound);
            snapshot.ownerSilent = true;
            break;
        }
        if (transfer == Transfer::failed) {
            snapshot.incomplete = "the display failed while " + names[index] + " was read";
            break;
        }
        // With wanted names, a refused format moves the loop on to the next one.
        if (transfer == Transfer::whole) {
            item.emplace_back(names[index], std::move(bytes));
            if (!wanted.empty()) {
                break; // the first wanted format the owner has
            }
        }
        // A format the owner refuses holds nothing to lose.
    }
    // The snapshot holds at most one item, and none when nothing was read.
    if (!item.empty()) {
        snapshot.items.push_back(std::move(item));
    }
    return read;
}

std::optional<std::string> readX11SelectionText(const char* selection,
                                                std::chrono::milliseconds answerBound) {
    // UTF8_STRING is preferred; STRING is used only when the owner refuses it.
    const X11SelectionRead read = readX11Selection(selection, {"UTF8_STRING", "STRING"}, answerBound);
    if (read.snapshot.items.empty() || read.snapshot.items.front().empty()) {
        return std::nullopt;
    }
    const auto& [format, bytes] = read.snapshot.items.front().front();
    // UTF8_STRING bytes are taken as they are, without checking that they are valid UTF-8.
    if (format == "UTF8_STRING") {
        return std::string(bytes.begin(), bytes.end());
    }
    std::string text; // Latin-1 to UTF-8
    for (const std::uint8_t byte : bytes) {
        // A Latin-1 byte above 0x7F becomes two UTF-8 bytes, e.g. 0xE9 gives 0xC3 0xA9.
        if (byte < 0x80) {
            text += static_cast<char>(byte);
        } else {
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

} // namespace Platform
