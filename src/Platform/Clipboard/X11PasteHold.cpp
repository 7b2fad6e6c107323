#include "Platform/Clipboard/X11PasteHold.h"

#include "Platform/Clipboard/ClipboardKeeperData.h"
#include "Platform/Clipboard/Keeper/SelectionServer.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <poll.h>
#include <thread>
#include <vector>
#include <xcb/xcb.h>

namespace Platform {

namespace {

struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;
using Connection = std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)>;

constexpr int pollMilliseconds = 50;

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::vector<std::uint32_t> cardinals(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                     xcb_atom_t type) {
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, 4096), nullptr));
    if (!reply || reply->format != 32) {
        return {};
    }
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    return {values, values + xcb_get_property_value_length(reply.get()) / 4};
}

} // namespace

struct X11PasteHold::Serving {
    Serving(Connection connection, std::int32_t targetPid)
        : connection(std::move(connection)), targetPid(targetPid),
          clientList(internAtom(this->connection.get(), "_NET_CLIENT_LIST")),
          wmPid(internAtom(this->connection.get(), "_NET_WM_PID")) {}

    // The process behind a requestor window: the pid of a top-level window made on the same
    // connection (every window of a client carries its resource base in the high bits); 0 when
    // none tells it.
    std::int32_t pidOf(xcb_window_t requestor) {
        xcb_connection_t* c = connection.get();
        const xcb_setup_t* setup = xcb_get_setup(c);
        const std::uint32_t clientBits = ~setup->resource_id_mask;
        const std::uint32_t client = requestor & clientBits;
        if (auto known = pids.find(client); known != pids.end()) {
            return known->second;
        }
        const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
        for (std::uint32_t window : cardinals(c, root, clientList, XCB_ATOM_WINDOW)) {
            if ((window & clientBits) != client) {
                continue;
            }
            if (const auto found = cardinals(c, window, wmPid, XCB_ATOM_CARDINAL); !found.empty()) {
                return pids[client] = static_cast<std::int32_t>(found.front());
            }
        }
        return 0;
    }

    SelectionServer::Answer choose(xcb_window_t requestor, bool forData) {
        if (targetPid == 0 || pidOf(requestor) != targetPid) {
            return SelectionServer::Answer::stored;
        }
        ++asks;
        if (forData || refusing) { // a refused target's paste ends with its list of formats
            State holding = State::holding;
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
            while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
                if (!refused && refusing) { // switched here, where the server is used
                    refused = true;
                    server->setOtherTargets({}, chooser);
                }
                server->handle(event.get());
            }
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
    const xcb_atom_t clientList;
    const xcb_atom_t wmPid;
    std::map<std::uint32_t, std::int32_t> pids; // the serving thread's
    std::vector<KeeperTarget> answerTargets;
    SelectionServer::Chooser chooser;
    std::atomic<bool> refusing{false};
    std::atomic<std::int64_t> asks{0};
    std::atomic<State> state{State::holding};
    std::jthread thread; // last: stopped and joined before the server and connection go
};

X11PasteHold::X11PasteHold() = default;

X11PasteHold::~X11PasteHold() {
    release();
}

bool X11PasteHold::hold(std::int32_t targetPid, const std::string& answer, const ClipboardSnapshot& user) {
    release();
    if (user.items.size() > 1) {
        return false;
    }
    Connection connection(xcb_connect(nullptr, nullptr), &xcb_disconnect);
    if (xcb_connection_has_error(connection.get()) != 0) {
        return false;
    }
    xcb_connection_t* c = connection.get();
    auto serving = std::make_unique<Serving>(std::move(connection), targetPid);
    serving->server = std::make_unique<SelectionServer>(
        c, keeperTargets(user.items.empty() ? ClipboardSnapshot::Item{} : user.items.front()));
    const ClipboardBytes bytes(answer.begin(), answer.end());
    serving->answerTargets = keeperTargets({{"text/plain;charset=utf-8", bytes}, {"text/plain", bytes}});
    serving->chooser = [raw = serving.get()](xcb_window_t requestor, bool forData) {
        return raw->choose(requestor, forData);
    };
    serving->server->setOtherTargets(serving->answerTargets, serving->chooser);
    serving->server->nameWindow("Vellicor paste");
    std::string failure;
    if (!serving->server->claim("CLIPBOARD", failure)) {
        return false;
    }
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

void X11PasteHold::release() {
    std::unique_ptr<Serving> ended;
    {
        std::lock_guard lock(mutex_);
        ended = std::move(serving_);
    }
}

} // namespace Platform
