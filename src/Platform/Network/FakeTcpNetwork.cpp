#include "Platform/Network/FakeTcpNetwork.h"

#include <cstring>
#include <functional>
#include <utility>

namespace Platform {

struct FakeTcpNetwork::State {
    struct Connection {
        std::string answer;
        bool closed = false;
    };
    mutable std::mutex mutex;
    std::optional<int> failure;
    std::vector<std::uint16_t> ports;
    TcpListenerHandlers handlers; // of the latest listener
    bool listening = false;
    std::uint64_t generation = 0; // which listener is the latest
    std::map<TcpConnectionID, Connection> connections;
    TcpConnectionID nextID = 1;
};

namespace {

class FakeTcpListener final : public TcpListener {
public:
    FakeTcpListener(std::shared_ptr<FakeTcpNetwork::State> state, std::uint64_t generation,
                    std::uint16_t port)
        : state_(std::move(state)), generation_(generation), port_(port) {}
    ~FakeTcpListener() override { stopListening(); }

    std::uint16_t port() const override { return port_; }

    void sendAndClose(TcpConnectionID connection, std::string bytes) override {
        std::lock_guard lock(state_->mutex);
        auto it = state_->connections.find(connection);
        if (it != state_->connections.end() && !it->second.closed) {
            it->second.answer += bytes;
            it->second.closed = true;
        }
    }

    void close(TcpConnectionID connection) override {
        std::lock_guard lock(state_->mutex);
        auto it = state_->connections.find(connection);
        if (it != state_->connections.end()) {
            it->second.closed = true;
        }
    }

    void stopListening() override {
        std::lock_guard lock(state_->mutex);
        if (state_->generation == generation_) {
            state_->listening = false;
        }
    }

private:
    std::shared_ptr<FakeTcpNetwork::State> state_;
    std::uint64_t generation_;
    std::uint16_t port_;
};

} // namespace

FakeTcpNetwork::FakeTcpNetwork() : state_(std::make_shared<State>()) {}
FakeTcpNetwork::~FakeTcpNetwork() = default;

std::unique_ptr<TcpListener>
FakeTcpNetwork::listenOnLoopback(std::uint16_t port, TcpListenerHandlers handlers, TcpListenerOptions) {
    std::lock_guard lock(state_->mutex);
    if (auto failure = std::exchange(state_->failure, std::nullopt)) {
        throw TcpListenError(*failure, std::string("Cannot listen: ") + std::strerror(*failure));
    }
    std::uint16_t chosen = port == 0 ? 40000 : port;
    state_->ports.push_back(chosen);
    state_->handlers = std::move(handlers);
    state_->listening = true;
    return std::make_unique<FakeTcpListener>(state_, ++state_->generation, chosen);
}

void FakeTcpNetwork::failNextListen(int code) {
    std::lock_guard lock(state_->mutex);
    state_->failure = code;
}

std::vector<std::uint16_t> FakeTcpNetwork::listenedPorts() const {
    std::lock_guard lock(state_->mutex);
    return state_->ports;
}

bool FakeTcpNetwork::isListening() const {
    std::lock_guard lock(state_->mutex);
    return state_->listening;
}

std::optional<TcpConnectionID> FakeTcpNetwork::connect() {
    std::lock_guard lock(state_->mutex);
    if (!state_->listening) {
        return std::nullopt;
    }
    TcpConnectionID id = state_->nextID++;
    state_->connections[id];
    return id;
}

void FakeTcpNetwork::send(TcpConnectionID connection, std::string_view bytes) {
    std::function<void(TcpConnectionID, std::string_view)> received;
    {
        std::lock_guard lock(state_->mutex);
        auto it = state_->connections.find(connection);
        if (it == state_->connections.end() || it->second.closed) {
            return;
        }
        received = state_->handlers.received;
    }
    if (received) {
        received(connection, bytes);
    }
}

void FakeTcpNetwork::closeFromPeer(TcpConnectionID connection) {
    std::function<void(TcpConnectionID)> peerClosed;
    {
        std::lock_guard lock(state_->mutex);
        auto it = state_->connections.find(connection);
        if (it == state_->connections.end() || it->second.closed) {
            return;
        }
        peerClosed = state_->handlers.peerClosed;
    }
    if (peerClosed) {
        peerClosed(connection);
    }
}

std::string FakeTcpNetwork::answer(TcpConnectionID connection) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->connections.find(connection);
    return it == state_->connections.end() ? std::string() : it->second.answer;
}

bool FakeTcpNetwork::isClosed(TcpConnectionID connection) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->connections.find(connection);
    return it == state_->connections.end() || it->second.closed;
}

} // namespace Platform
