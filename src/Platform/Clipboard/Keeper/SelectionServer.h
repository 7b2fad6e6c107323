#pragma once

#include "Platform/Clipboard/ClipboardKeeperData.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>
#include <xcb/xcb.h>

namespace Platform {

// Owns one X selection and answers for it from bytes in memory: TARGETS, TIMESTAMP and every
// stored target, large ones through INCR in chunks that fit a request. Plain XCB, no toolkit.
// One thread; feed it every event of its connection.
class SelectionServer {
public:
    SelectionServer(xcb_connection_t* connection, std::vector<KeeperTarget> targets);
    ~SelectionServer();
    SelectionServer(const SelectionServer&) = delete;
    SelectionServer& operator=(const SelectionServer&) = delete;

    // Takes the selection with the server's current time; false (with the reason) when the
    // server did not make us its owner.
    bool claim(const std::string& selectionName, std::string& failure);
    // Gives the window a _NET_WM_PID and a name, so others can tell who owns the selection.
    void nameWindow(const std::string& name);

    // Who gets what: the stored targets, the other targets, or nothing. Asked once per request,
    // with whether it asks for data (not the list of targets or the time).
    enum class Answer { stored, other, refusal };
    using Chooser = std::function<Answer(xcb_window_t requestor, bool forData)>;
    // Requestors the chooser names get the other targets, or nothing; the rest the stored ones.
    // Requests timed before the claim are answered too (the chooser decides who gets what).
    void setOtherTargets(std::vector<KeeperTarget> targets, Chooser chooser);

    void handle(const xcb_generic_event_t* event);
    // Drops INCR transfers whose requestor has not asked for more for a while.
    void dropStalledTransfers(std::chrono::steady_clock::time_point now);

    bool owns() const { return owns_; }
    bool transfersPending() const { return !transfers_.empty(); }
    xcb_window_t window() const { return window_; }

    static constexpr auto stalledTransfer = std::chrono::seconds(10);

private:
    struct Transfer {
        xcb_window_t requestor;
        xcb_atom_t property;
        xcb_atom_t type;
        const ClipboardBytes* bytes;
        std::size_t offset;
        std::chrono::steady_clock::time_point lastProgress;
    };

    xcb_atom_t atom(const std::string& name);
    xcb_timestamp_t serverTime();
    void answer(const xcb_selection_request_event_t& request);
    bool convert(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property,
                 const std::vector<KeeperTarget>& targets, const std::vector<xcb_atom_t>& targetAtoms);
    void continueTransfer(const xcb_property_notify_event_t& notify);
    void watchRequestor(xcb_window_t requestor, bool watch);

    xcb_connection_t* connection_;
    std::vector<KeeperTarget> targets_;
    std::vector<xcb_atom_t> targetAtoms_;
    std::vector<KeeperTarget> otherTargets_;
    std::vector<xcb_atom_t> otherTargetAtoms_;
    Chooser chooser_;
    std::map<std::string, xcb_atom_t> atoms_;
    xcb_window_t window_ = 0;
    xcb_atom_t selection_ = XCB_ATOM_NONE;
    xcb_timestamp_t ownedSince_ = XCB_CURRENT_TIME;
    bool owns_ = false;
    std::size_t chunk_ = 0;
    std::vector<Transfer> transfers_;
};

} // namespace Platform
