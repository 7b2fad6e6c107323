/*
 * Serves one X selection from a hidden input-only window whose own property changes give it server
 * timestamps. The constructor interns the stored targets' atoms, claim takes the selection at a
 * real server time, and handle passes every event to answer, continueTransfer or the loss of
 * ownership. Small targets go in one property write. Larger ones go by INCR, each transfer keeping
 * a pointer into its target's bytes and an offset that advances whenever the requestor deletes the
 * property. A chooser set through setOtherTargets can give chosen requestors a second list of
 * targets or a refusal.
 */
#include "Platform/Clipboard/Keeper/SelectionServer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace Platform {

namespace {

// Bigger answers go through INCR. Well below any server's request limit, and the size other
// toolkits use, so requestors that read INCR slowly are not flooded.
constexpr std::size_t largestChunk = 256 * 1024;

// xcb replies and events are allocated with malloc, so they are released with free.
struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

} // namespace

SelectionServer::SelectionServer(xcb_connection_t* connection, std::vector<KeeperTarget> targets)
    : connection_(connection), targets_(std::move(targets)) {
    // The property-change mask lets serverTime see the notifications of the window's own property
    // writes.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    // The request length is in four-byte units; a property change needs 24 bytes of its own.
    const std::size_t maximum = static_cast<std::size_t>(xcb_get_maximum_request_length(connection_)) * 4;
    // Example: 65,535 units are 262,140 bytes, leaving a chunk of 261,116 bytes; with 16 MiB
    // allowed the chunk is 256 KiB, and 1,000 bytes give 500.
    chunk_ = std::min(largestChunk, maximum > 1024 ? maximum - 1024 : maximum / 2);
    // targetAtoms_ parallels targets_ index for index; convert maps a matched atom back to its
    // target this way.
    for (const auto& target : targets_) {
        targetAtoms_.push_back(atom(target.name));
    }
}

SelectionServer::~SelectionServer() {
    // Destroying the owner window also ends its ownership of the selection, per the X protocol.
    xcb_destroy_window(connection_, window_);
    xcb_flush(connection_);
}

xcb_atom_t SelectionServer::atom(const std::string& name) {
    // Failed interns are cached as XCB_ATOM_NONE too, so each name costs at most one blocking
    // round trip.
    if (auto found = atoms_.find(name); found != atoms_.end()) {
        return found->second;
    }
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr));
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    atoms_[name] = value;
    return value;
}

// A property change on our own window hands us the server's time in its notification.
xcb_timestamp_t SelectionServer::serverTime() {
    // Appending zero items changes nothing, yet the server still sends a PropertyNotify stamped
    // with its current time.
    const xcb_atom_t property = atom("_VELLICOR_KEEPER_TIME");
    xcb_change_property(connection_, XCB_PROP_MODE_APPEND, window_, property, XCB_ATOM_INTEGER, 32, 0,
                        nullptr);
    xcb_flush(connection_);
    while (true) {
        // Other events that arrive while waiting are handled as usual, so no request is lost. A
        // null event means the connection broke.
        Reply<xcb_generic_event_t> event(xcb_wait_for_event(connection_));
        if (!event) {
            return XCB_CURRENT_TIME;
        }
        // The high bit marks events sent by SendEvent; masking it lets those match too.
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
            if (notify->window == window_ && notify->atom == property) {
                return notify->time;
            }
        }
        handle(event.get());
    }
}

bool SelectionServer::claim(const std::string& selectionName, std::string& failure) {
    selection_ = atom(selectionName);
    // A real timestamp, not CurrentTime, lets answer refuse requests from before the claim and
    // gives TIMESTAMP its value.
    ownedSince_ = serverTime();
    if (ownedSince_ == XCB_CURRENT_TIME) {
        failure = "the X connection closed";
        return false;
    }
    xcb_set_selection_owner(connection_, window_, selection_, ownedSince_);
    // The server may ignore the request, so the owner is read back; this round trip also sends the
    // request.
    Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        connection_, xcb_get_selection_owner(connection_, selection_), nullptr));
    owns_ = owner && owner->owner == window_;
    if (!owns_) {
        failure = "the X server kept another owner";
    }
    return owns_;
}

void SelectionServer::nameWindow(const std::string& name) {
    const auto pid = static_cast<std::uint32_t>(getpid());
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL,
                        32, 1, &pid);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(name.size()), name.data());
    xcb_flush(connection_);
}

void SelectionServer::setOtherTargets(std::vector<KeeperTarget> targets, Chooser chooser) {
    otherTargets_ = std::move(targets);
    otherTargetAtoms_.clear();
    for (const auto& target : otherTargets_) {
        otherTargetAtoms_.push_back(atom(target.name));
    }
    chooser_ = std::move(chooser);
}

void SelectionServer::handle(const xcb_generic_event_t* event) {
    switch (event->response_type & 0x7f) {
    case XCB_SELECTION_REQUEST:
        answer(*reinterpret_cast<const xcb_selection_request_event_t*>(event));
        break;
    case XCB_SELECTION_CLEAR: {
        const auto* clear = reinterpret_cast<const xcb_selection_clear_event_t*>(event);
        // Only a clear of our selection from our window counts. INCR transfers already running
        // carry on, but answer then refuses every new request.
        if (clear->selection == selection_ && clear->owner == window_) {
            owns_ = false;
        }
        break;
    }
    case XCB_PROPERTY_NOTIFY:
        continueTransfer(*reinterpret_cast<const xcb_property_notify_event_t*>(event));
        break;
    default:
        break; // errors about requestors that went away, among others
    }
}

void SelectionServer::answer(const xcb_selection_request_event_t& request) {
    // A notify goes back whether or not the conversion worked; property NONE tells the requestor
    // it was refused.
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = XCB_ATOM_NONE;
    // Requests from before our claim, or after we lost the selection, are refused; but where some
    // requestors are told apart, the one asked for is a late paste whose request carries the time
    // of its key, from before the claim.
    const bool current = request.time == XCB_CURRENT_TIME || request.time >= ownedSince_ || chooser_;
    if (owns_ && request.selection == selection_ && current) {
        // Obsolete requestors name no property: the target doubles as one.
        const xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
        // Requests for TARGETS or TIMESTAMP reach the chooser with forData false, so it can show
        // the list yet withhold the data.
        const bool forData = request.target != atom("TARGETS") && request.target != atom("TIMESTAMP");
        const Answer chosen = chooser_ ? chooser_(request.requestor, forData) : Answer::stored;
        const bool other = chosen == Answer::other;
        if (chosen != Answer::refusal &&
            convert(request.requestor, request.target, property, other ? otherTargets_ : targets_,
                    other ? otherTargetAtoms_ : targetAtoms_)) {
            notify.property = property;
        }
    }
    xcb_send_event(connection_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&notify));
    xcb_flush(connection_);
}

bool SelectionServer::convert(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property,
                              const std::vector<KeeperTarget>& targets,
                              const std::vector<xcb_atom_t>& targetAtoms) {
    // The list starts with TARGETS and TIMESTAMP, then the chosen list's atoms in order. An empty
    // list still gives those two.
    if (target == atom("TARGETS")) {
        std::vector<xcb_atom_t> list{atom("TARGETS"), atom("TIMESTAMP")};
        list.insert(list.end(), targetAtoms.begin(), targetAtoms.end());
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                            static_cast<std::uint32_t>(list.size()), list.data());
        return true;
    }
    if (target == atom("TIMESTAMP")) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1,
                            &ownedSince_);
        return true;
    }
    const auto found = std::find(targetAtoms.begin(), targetAtoms.end(), target);
    // A NONE target is refused even though names that failed to intern leave NONE in targetAtoms.
    if (target == XCB_ATOM_NONE || found == targetAtoms.end()) {
        return false;
    }
    const KeeperTarget& stored = targets[static_cast<std::size_t>(found - targetAtoms.begin())];
    const xcb_atom_t type = atom(stored.type);
    // Example: with a chunk of 261,116 bytes, a 200,000-byte target goes in one write and a
    // 300,000-byte one by INCR.
    if (stored.bytes.size() <= chunk_) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, requestor, property, type, 8,
                            static_cast<std::uint32_t>(stored.bytes.size()), stored.bytes.data());
        return true;
    }
    // INCR: announce the size; each deletion of the property by the requestor asks for the next
    // chunk, and an empty chunk ends the transfer.
    watchRequestor(requestor, true);
    // INCR announces the size in 32 bits, so larger sizes are capped; the data itself is still
    // sent whole.
    const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(stored.bytes.size(), UINT32_MAX));
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, requestor, property, atom("INCR"), 32, 1, &size);
    // The transfer points into the chosen list's bytes, so that list must stay unchanged while it
    // runs, and setOtherTargets replaces otherTargets_.
    transfers_.push_back({requestor, property, type, &stored.bytes, 0, std::chrono::steady_clock::now()});
    return true;
}

void SelectionServer::continueTransfer(const xcb_property_notify_event_t& notify) {
    // Only a deletion asks for the next chunk; notifications of new values, ours included, are
    // ignored.
    if (notify.state != XCB_PROPERTY_DELETE) {
        return;
    }
    // Matching on both window and property lets one requestor run several transfers at once.
    auto transfer = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
        return t.requestor == notify.window && t.property == notify.atom;
    });
    if (transfer == transfers_.end()) {
        return;
    }
    // Example: 600,000 bytes with a 261,116-byte chunk go out as 261,116, 261,116 and 77,768
    // bytes, then an empty write.
    const std::size_t length = std::min(chunk_, transfer->bytes->size() - transfer->offset);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, transfer->requestor, transfer->property,
                        transfer->type, 8, static_cast<std::uint32_t>(length),
                        transfer->bytes->data() + transfer->offset);
    transfer->offset += length;
    transfer->lastProgress = std::chrono::steady_clock::now();
    // The empty write that ends the transfer is already queued. The requestor is copied because
    // erase invalidates the iterator, and it is unwatched only once this was its last transfer.
    if (length == 0) {
        const xcb_window_t requestor = transfer->requestor;
        transfers_.erase(transfer);
        watchRequestor(requestor, false);
    }
    xcb_flush(connection_);
}

void SelectionServer::dropStalledTransfers(std::chrono::steady_clock::time_point now) {
    std::vector<xcb_window_t> dropped;
    std::erase_if(transfers_, [&](const Transfer& t) {
        // A transfer stalls when no deletion came for stalledTransfer since it started or last
        // advanced. It is dropped without the closing empty write.
        if (now - t.lastProgress < stalledTransfer) {
            return false;
        }
        dropped.push_back(t.requestor);
        return true;
    });
    // Unwatching after the erase means watchRequestor sees only the transfers that remain.
    for (xcb_window_t requestor : dropped) {
        watchRequestor(requestor, false);
    }
    xcb_flush(connection_);
}

// Property changes of a requestor's window reach us only while one of its transfers runs.
void SelectionServer::watchRequestor(xcb_window_t requestor, bool watch) {
    const bool stillBusy = std::any_of(transfers_.begin(), transfers_.end(),
                                       [&](const Transfer& t) { return t.requestor == requestor; });
    // Our own window keeps its mask, which serverTime needs, and a requestor stays watched while
    // another of its transfers runs.
    if (requestor == window_ || (!watch && stillBusy)) {
        return;
    }
    const std::uint32_t events = watch ? XCB_EVENT_MASK_PROPERTY_CHANGE : XCB_EVENT_MASK_NO_EVENT;
    // Setting the mask replaces only this client's event mask on the requestor's window.
    xcb_change_window_attributes(connection_, requestor, XCB_CW_EVENT_MASK, &events);
}

} // namespace Platform
