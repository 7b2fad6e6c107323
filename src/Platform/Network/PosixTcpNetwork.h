#pragma once

#include "Platform/Network/TcpListener.h"

namespace Platform {

// POSIX sockets: one non-blocking socket per address family (IPv6 with IPV6_V6ONLY), each with
// SO_REUSEADDR so that a port can be taken again at once while connections of an earlier
// listener linger in TIME_WAIT (never SO_REUSEPORT: a port held by a live listener stays taken).
// One poll() thread per listener serves every connection.
class PosixTcpNetwork final : public TcpNetwork {
public:
    static PosixTcpNetwork& shared();

    std::unique_ptr<TcpListener> listenOnLoopback(std::uint16_t port, TcpListenerHandlers handlers,
                                                  TcpListenerOptions options = {}) override;
};

} // namespace Platform
