/*
 * Tests the shared PosixTcpNetwork listener by opening plain client sockets against it. One test
 * listens on a free port and checks that IPv4 loopback, plus IPv6 loopback where IPv6 sockets can
 * be made, accept connections while other IPv4 interface addresses refuse. The other test checks
 * that a second listen on a port already in use throws with EADDRINUSE.
 */
#include "Platform/Network/PosixTcpNetwork.h"

#include <arpa/inet.h>
#include <cerrno>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Platform::PosixTcpNetwork;
using Platform::TcpListenError;

// Connects to address:port; true when the connection is accepted.
bool canConnect(int family, const void* address, std::uint16_t port) {
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // The address pointer must point to an in_addr for AF_INET and an in6_addr otherwise.
    int result = -1;
    if (family == AF_INET) {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(port);
        target.sin_addr = *static_cast<const in_addr*>(address);
        result = ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target);
    } else {
        sockaddr_in6 target{};
        target.sin6_family = AF_INET6;
        target.sin6_port = htons(port);
        target.sin6_addr = *static_cast<const in6_addr*>(address);
        result = ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target);
    }
    ::close(fd);
    // The socket is closed either way; only a successful connect counts.
    return result == 0;
}

TEST(PosixTcpNetworkTest, ListensOnTheLoopbackAddressesOnly) {
    // Port 0 lets the system choose a free port, which the listener then reports.
    auto listener = PosixTcpNetwork::shared().listenOnLoopback(0, {});
    std::uint16_t port = listener->port();
    ASSERT_NE(port, 0);
    in_addr v4{htonl(INADDR_LOOPBACK)};
    EXPECT_TRUE(canConnect(AF_INET, &v4, port));
    // The IPv6 check runs only if this machine can create an IPv6 socket.
    int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (probe >= 0) {
        ::close(probe);
        EXPECT_TRUE(canConnect(AF_INET6, &in6addr_loopback, port));
    }
    // Every other address of this machine is refused.
    ifaddrs* addresses = nullptr;
    ASSERT_EQ(::getifaddrs(&addresses), 0);
    for (ifaddrs* entry = addresses; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        in_addr address = reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr;
        if ((ntohl(address.s_addr) >> 24) != 127) {
            EXPECT_FALSE(canConnect(AF_INET, &address, port)) << entry->ifa_name;
        }
    }
    ::freeifaddrs(addresses);
}

TEST(PosixTcpNetworkTest, ATakenPortIsReportedAsAddressInUse) {
    auto first = PosixTcpNetwork::shared().listenOnLoopback(0, {});
    try {
        // first is still alive in this scope, so its port is still held.
        PosixTcpNetwork::shared().listenOnLoopback(first->port(), {});
        ADD_FAILURE() << "the port should be taken";
    } catch (const TcpListenError& error) {
        EXPECT_EQ(error.code(), EADDRINUSE);
    }
}

} // namespace
