/*
 * Holds CLIPBOARD on an xcb connection of its own while one target process pastes. hold() builds a
 * SelectionServer that serves the user's single clipboard item, adds the answer text as other
 * targets chosen per requestor, claims the selection and starts a jthread that serves events. The
 * chooser gives the target process the answer, or no formats once refused, and everyone else the
 * user's formats. state moves at most once from holding to targetTook or lost; the mutex guards
 * only the serving_ pointer, and fields shared with the thread are atomics.
 */
#include "Platform/Clipboard/X11PasteHold.h"

#include "Platform/Clipboard/ClipboardKeeperData.h"
#include "Platform/Clipboard/Keeper/SelectionServer.h"
#include "Platform/Windows/X11Properties.h"
#include "Platform/Windows/X11Reply.h"

#include <atomic>
#include <map>
#include <poll.h>
#include <thread>
#include <vector>
#include <xcb/xcb.h>

namespace Platform {

namespace {

using Connection = std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)>;

// The poll wakes at least every 50 ms, so stop requests and stalled-transfer checks are seen even
// when no events come.
constexpr int pollMilliseconds = 50;

} // namespace

struct X11PasteHold::Serving {
    Serving(Connection connection, std::int32_t targetPid)
        : connection(std::move(connection)), targetPid(targetPid), processes(this->connection.get()) {}

    // Whether a requestor window is the target's, once known for its client.
    bool isTarget(xcb_window_t requestor) {
        // Clearing the resource-id bits leaves the client's base, shared by all of its windows,
        // e.g. with mask 0x1FFFFF both 0x04000012 and 0x04000031 give 0x04000000, so one lookup
        // serves the whole client.
        const std::uint32_t client = requestor & ~xcb_get_setup(connection.get())->resource_id_mask;
        if (auto known = targets.find(client); known != targets.end()) {
            return known->second;
        }
        // An empty answer is not cached, so the next request from that client asks again;
        // meanwhile it counts as not the target.
        const auto target = processes.isProcess(requestor, targetPid);
        if (target) {
            targets[client] = *target;
        }
        return target == true;
    }

    SelectionServer::Answer choose(xcb_window_t requestor, bool forData) {
        // A targetPid of 0 means no target, so every requestor gets the user's formats.
        if (targetPid == 0 || !isTarget(requestor)) {
            return SelectionServer::Answer::stored;
        }
        ++asks;
        if (forData || refusing) { // a refused target's paste ends with its list of formats
            State holding = State::holding;
            // The exchange only moves from holding, so a lost hold stays lost and the first
            // transition sticks.
            state.compare_exchange_strong(holding, State::targetTook);
        }
        // A refused target is offered no format at all rather than no answer: a toolkit told
        // nothing for its list of formats may ask again and again and never end its paste (Qt's
        // does), one offered none pastes nothing and goes on.
        return SelectionServer::Answer::other;
    }

    void serve(const std::stop_token& stop) {
        xcb_connection_t* c = connection.get();
        pollfd waiting{xcb_get_file_descriptor(c), POLLIN, 0};
        bool refused = false;
        while (!stop.stop_requested()) {
            ::poll(&waiting, 1, pollMilliseconds);
            while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
                // refusing is set from another thread, but the server is changed only here, on the
                // thread that uses it; an empty list offers the target no formats.
                if (!refused && refusing) { // switched here, where the server is used
                    refused = true;
                    server->setOtherTargets({}, chooser);
                }
                server->handle(event.get());
            }
            // The hold is lost when the connection breaks or when the server no longer owns the
            // selection, e.g. another client took it.
            if (xcb_connection_has_error(c) != 0 || !server->owns()) {
                State holding = State::holding;
                state.compare_exchange_strong(holding, State::lost);
            }
            server->dropStalledTransfers(std::chrono::steady_clock::now());
        }
    }

    Connection connection;
    std::unique_ptr<SelectionServer> server;
    const std::int32_t targetPid;
    const X11ClientProcesses processes;
    std::map<std::uint32_t, bool> targets; // the serving thread's
    std::vector<KeeperTarget> answerTargets;
    SelectionServer::Chooser chooser;
    // Set by refuseTarget from the caller's thread and read by the serving thread.
    std::atomic<bool> refusing{false};
    // Counts the target's requests, read by targetAsks from another thread.
    std::atomic<std::int64_t> asks{0};
    std::atomic<State> state{State::holding};
    std::jthread thread; // last: stopped and joined before the server and connection go
};

X11PasteHold::X11PasteHold() = default;

X11PasteHold::~X11PasteHold() {
    release();
}

// Any earlier hold is released first, so at most one is served at a time.
bool X11PasteHold::hold(std::int32_t targetPid, const std::string& answer, const ClipboardSnapshot& user) {
    release();
    // The server serves a single item, so a clipboard with more than one is not held.
    if (user.items.size() > 1) {
        return false;
    }
    Connection connection(xcb_connect(nullptr, nullptr), &xcb_disconnect);
    if (xcb_connection_has_error(connection.get()) != 0) {
        return false;
    }
    xcb_connection_t* c = connection.get();
    auto serving = std::make_unique<Serving>(std::move(connection), targetPid);
    // An empty clipboard is served as an item with no formats; c stays valid because Serving now
    // owns the connection.
    serving->server = std::make_unique<SelectionServer>(
        c, keeperTargets(user.items.empty() ? ClipboardSnapshot::Item{} : user.items.front()));
    const ClipboardBytes bytes(answer.begin(), answer.end());
    // The answer is offered under both text names with the same bytes.
    serving->answerTargets = keeperTargets({{"text/plain;charset=utf-8", bytes}, {"text/plain", bytes}});
    // The raw pointer stays valid for as long as the server can call it: Serving's thread is its
    // last member, so it is stopped before the server goes.
    serving->chooser = [raw = serving.get()](xcb_window_t requestor, bool forData) {
        return raw->choose(requestor, forData);
    };
    serving->server->setOtherTargets(serving->answerTargets, serving->chooser);
    serving->server->nameWindow("Vellicor paste");
    std::string failure;
    // On a failed claim, the Serving is destroyed before any thread started.
    if (!serving->server->claim("CLIPBOARD", failure)) {
        return false;
    }
    // The thread starts only after all setup, and Serving is published under the mutex only once
    // it runs.
    serving->thread = std::jthread([raw = serving.get()](const std::stop_token& stop) { raw->serve(stop); });
    std::lock_guard lock(mutex_);
    serving_ = std::move(serving);
    return true;
}

void X11PasteHold::refuseTarget() {
    std::lock_guard lock(mutex_);
    if (serving_) {
        serving_->refusing = true;
    }
}

PasteHold::State X11PasteHold::state() {
    std::lock_guard lock(mutex_);
    return serving_ ? serving_->state.load() : State::idle;
}

std::int64_t X11PasteHold::targetAsks() {
    std::lock_guard lock(mutex_);
    return serving_ ? serving_->asks.load() : 0;
}

// The Serving is destroyed after the lock is dropped: destroying it joins the thread, which can
// take up to a poll interval, and state() and targetAsks() would wait on the mutex meanwhile.
void X11PasteHold::release() {
    std::unique_ptr<Serving> ended;
    {
        std::lock_guard lock(mutex_);
        ended = std::move(serving_);
    }
}

} // namespace Platform
