#include "Platform/Network/PosixTcpNetwork.h"

#include "Platform/Processes/FileDescriptor.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Platform {

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// After an answer is written the connection's read side is drained this long before the socket
// closes, so unread request bytes cannot turn the close into a reset that eats the answer.
constexpr auto lingerAfterAnswer = 1s;
// How long destruction lets answers still being written go out.
constexpr auto flushOnDestruction = 1s;
constexpr std::size_t receiveChunk = 16384;

[[noreturn]] void throwListenError(int code, const std::string& what) {
    throw TcpListenError(code, what + ": " + std::strerror(code));
}

FileDescriptor listeningSocket(int family, std::uint16_t port, int& bindError) {
    bindError = 0;
    FileDescriptor socket(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket) {
        bindError = errno;
        return {};
    }
    int on = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int result = 0;
    if (family == AF_INET) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        result = ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        ::setsockopt(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        result = ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (result != 0 || ::listen(socket.get(), 16) != 0) {
        bindError = errno;
        return {};
    }
    return socket;
}

std::uint16_t boundPort(int socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throwListenError(errno, "Cannot read the listening port");
    }
    return ntohs(address.sin_port);
}

class PosixTcpListener final : public TcpListener {
public:
    PosixTcpListener(std::vector<FileDescriptor> sockets, std::uint16_t port, TcpListenerHandlers handlers,
                     TcpListenerOptions options)
        : sockets_(std::move(sockets)), port_(port), handlers_(std::move(handlers)), options_(options),
          wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        if (!wake_) {
            throwListenError(errno, "Cannot create the listener's wake-up descriptor");
        }
        thread_ = std::thread([this] { run(); });
    }

    ~PosixTcpListener() override {
        {
            std::lock_guard lock(mutex_);
            terminating_ = true;
            stopListeningRequested_ = true;
        }
        wake();
        thread_.join();
    }

    std::uint16_t port() const override { return port_; }

    void sendAndClose(TcpConnectionID connection, std::string bytes) override {
        {
            std::lock_guard lock(mutex_);
            commands_.push_back({connection, std::move(bytes), true});
        }
        wake();
    }

    void close(TcpConnectionID connection) override {
        {
            std::lock_guard lock(mutex_);
            commands_.push_back({connection, {}, false});
        }
        wake();
    }

    void stopListening() override {
        {
            std::lock_guard lock(mutex_);
            stopListeningRequested_ = true;
        }
        wake();
    }

private:
    struct Command {
        TcpConnectionID connection;
        std::string bytes;
        bool send; // false: close
    };

    struct Connection {
        FileDescriptor socket;
        SteadyClock::time_point deadline;
        std::string output;
        std::size_t written = 0;
        bool answering = false; // output queued, the socket closes once it is out
        bool draining = false;  // answer out, reading until the peer closes or the linger ends
        bool peerClosed = false;
    };

    void wake() {
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
    }

    // Applies queued commands; true when the worker should end.
    bool applyCommands(SteadyClock::time_point now) {
        std::vector<Command> commands;
        bool terminating = false;
        {
            std::lock_guard lock(mutex_);
            commands.swap(commands_);
            if (stopListeningRequested_) {
                sockets_.clear();
            }
            terminating = terminating_;
        }
        for (auto& command : commands) {
            auto it = connections_.find(command.connection);
            if (it == connections_.end() || it->second.answering) {
                continue;
            }
            if (!command.send) {
                connections_.erase(it);
                continue;
            }
            it->second.output = std::move(command.bytes);
            it->second.answering = true;
            it->second.deadline = now + options_.idleTimeout;
        }
        if (terminating) {
            if (!flushDeadline_) {
                flushDeadline_ = now + flushOnDestruction;
            }
            std::erase_if(connections_,
                          [](const auto& entry) { return !entry.second.answering || entry.second.draining; });
            return connections_.empty() || now >= *flushDeadline_;
        }
        return false;
    }

    void run() {
        std::vector<pollfd> polls;
        std::vector<TcpConnectionID> polledConnections;
        for (;;) {
            auto now = SteadyClock::now();
            if (applyCommands(now)) {
                return;
            }
            std::erase_if(connections_, [now](const auto& entry) { return now >= entry.second.deadline; });

            polls.clear();
            polledConnections.clear();
            polls.push_back({wake_.get(), POLLIN, 0});
            std::size_t listening = sockets_.size();
            for (const auto& socket : sockets_) {
                polls.push_back({socket.get(), POLLIN, 0});
            }
            auto nextDeadline = now + 1h;
            for (const auto& [id, connection] : connections_) {
                short events = 0;
                if (!connection.peerClosed) {
                    events |= POLLIN;
                }
                if (connection.answering && !connection.draining) {
                    events |= POLLOUT;
                }
                polls.push_back({connection.socket.get(), events, 0});
                polledConnections.push_back(id);
                nextDeadline = std::min(nextDeadline, connection.deadline);
            }
            if (flushDeadline_) {
                nextDeadline = std::min(nextDeadline, *flushDeadline_);
            }
            auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextDeadline - now);
            int timeout = static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 3'600'000));
            if (::poll(polls.data(), polls.size(), timeout) < 0 && errno != EINTR) {
                return;
            }

            if (polls[0].revents & POLLIN) {
                std::uint64_t count = 0;
                [[maybe_unused]] auto read = ::read(wake_.get(), &count, sizeof count);
            }
            for (std::size_t i = 0; i < listening; ++i) {
                if (polls[1 + i].revents & POLLIN) {
                    acceptAll(polls[1 + i].fd);
                }
            }
            for (std::size_t i = 0; i < polledConnections.size(); ++i) {
                const pollfd& poll = polls[1 + listening + i];
                if (poll.revents != 0) {
                    serve(polledConnections[i], poll.revents);
                }
            }
        }
    }

    void acceptAll(int listeningSocket) {
        for (;;) {
            int accepted = ::accept4(listeningSocket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (accepted < 0) {
                return; // EAGAIN, or a connection that went away before it was taken
            }
            Connection connection;
            connection.socket = FileDescriptor(accepted);
            connection.deadline = SteadyClock::now() + options_.idleTimeout;
            connections_.emplace(nextID_++, std::move(connection));
        }
    }

    void serve(TcpConnectionID id, short revents) {
        auto it = connections_.find(id);
        if (it == connections_.end()) {
            return;
        }
        Connection& connection = it->second;
        if ((revents & (POLLIN | POLLHUP | POLLERR)) && !connection.peerClosed) {
            char buffer[receiveChunk];
            ssize_t count = ::recv(connection.socket.get(), buffer, sizeof buffer, 0);
            if (count > 0) {
                if (!connection.draining) {
                    connection.deadline = SteadyClock::now() + options_.idleTimeout;
                    if (handlers_.received) {
                        handlers_.received(id, std::string_view(buffer, static_cast<std::size_t>(count)));
                    }
                }
            } else if (count == 0) {
                connection.peerClosed = true;
                if (connection.draining) {
                    connections_.erase(it);
                    return;
                }
                if (handlers_.peerClosed) {
                    handlers_.peerClosed(id);
                }
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                connections_.erase(it);
                return;
            }
        } else if ((revents & (POLLHUP | POLLERR)) && !(connection.answering && !connection.draining)) {
            connections_.erase(it);
            return;
        }
        it = connections_.find(id); // a handler may have closed it
        if (it == connections_.end() || !it->second.answering || it->second.draining) {
            return;
        }
        write(it);
    }

    void write(std::map<TcpConnectionID, Connection>::iterator it) {
        Connection& connection = it->second;
        while (connection.written < connection.output.size()) {
            ssize_t count = ::send(connection.socket.get(), connection.output.data() + connection.written,
                                   connection.output.size() - connection.written, MSG_NOSIGNAL);
            if (count < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                    return; // POLLOUT brings us back
                }
                connections_.erase(it);
                return;
            }
            connection.written += static_cast<std::size_t>(count);
            connection.deadline = SteadyClock::now() + options_.idleTimeout;
        }
        ::shutdown(connection.socket.get(), SHUT_WR);
        if (connection.peerClosed) {
            connections_.erase(it);
            return;
        }
        connection.draining = true;
        connection.deadline = SteadyClock::now() + lingerAfterAnswer;
    }

    std::mutex mutex_; // guards commands_, sockets_ clearing requests and the flags
    std::vector<Command> commands_;
    bool stopListeningRequested_ = false;
    bool terminating_ = false;

    // Worker-owned from here on (sockets_ is cleared by the worker only).
    std::vector<FileDescriptor> sockets_;
    std::uint16_t port_;
    TcpListenerHandlers handlers_;
    TcpListenerOptions options_;
    FileDescriptor wake_;
    std::map<TcpConnectionID, Connection> connections_;
    TcpConnectionID nextID_ = 1;
    std::optional<SteadyClock::time_point> flushDeadline_;
    std::thread thread_; // last: starts once everything else is in place
};

} // namespace

PosixTcpNetwork& PosixTcpNetwork::shared() {
    static PosixTcpNetwork network;
    return network;
}

std::unique_ptr<TcpListener> PosixTcpNetwork::listenOnLoopback(std::uint16_t port,
                                                               TcpListenerHandlers handlers,
                                                               TcpListenerOptions options) {
    // With port 0 the IPv4 socket picks the port and the IPv6 one must get the same: another
    // program may hold that port on ::1 only, so try a few times.
    const int attempts = port == 0 ? 8 : 1;
    for (int attempt = 0;; ++attempt) {
        int error = 0;
        FileDescriptor v4 = listeningSocket(AF_INET, port, error);
        if (!v4) {
            throwListenError(error, "Cannot listen on 127.0.0.1 port " + std::to_string(port));
        }
        std::uint16_t chosen = boundPort(v4.get());
        FileDescriptor v6 = listeningSocket(AF_INET6, chosen, error);
        std::vector<FileDescriptor> sockets;
        sockets.push_back(std::move(v4));
        if (v6) {
            sockets.push_back(std::move(v6));
        } else if (error == EADDRINUSE) {
            if (attempt + 1 < attempts) {
                continue;
            }
            throwListenError(error, "Cannot listen on ::1 port " + std::to_string(chosen));
        } else if (error != EADDRNOTAVAIL && error != EAFNOSUPPORT) {
            throwListenError(error, "Cannot listen on ::1 port " + std::to_string(chosen));
        } // else: no IPv6 loopback on this system, 127.0.0.1 alone serves
        return std::make_unique<PosixTcpListener>(std::move(sockets), chosen, std::move(handlers), options);
    }
}

} // namespace Platform
