#pragma once

#include "Platform/Network/TcpListener.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Platform {

// Listeners in memory. Tests play the peers: connect(), send bytes, close their side and read
// what the listener answered. Handlers run on the test's thread. failNextListen() makes the next
// listenOnLoopback() throw, as a taken port (EADDRINUSE) or any other error would.
class FakeTcpNetwork final : public TcpNetwork {
public:
    FakeTcpNetwork();
    ~FakeTcpNetwork() override;

    std::unique_ptr<TcpListener> listenOnLoopback(std::uint16_t port, TcpListenerHandlers handlers,
                                                  TcpListenerOptions options = {}) override;

    void failNextListen(int code);
    std::vector<std::uint16_t> listenedPorts() const;
    // Whether the latest listener still accepts connections.
    bool isListening() const;

    // A new connection to the latest listener; none when it does not listen.
    std::optional<TcpConnectionID> connect();
    void send(TcpConnectionID connection, std::string_view bytes);
    void closeFromPeer(TcpConnectionID connection);
    // What the listener wrote to the connection, and whether it closed it.
    std::string answer(TcpConnectionID connection) const;
    bool isClosed(TcpConnectionID connection) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace Platform
