// vellicor-https: makes the agent's HTTP requests in a process of its own, so that libcurl and
// the twenty-odd libraries it loads (TLS among them, which never unload) stay out of the agent.
// Requests come in on standard input and responses go out on standard output, both as frames
// (see HttpFrames.h); nothing else is written anywhere. The helper keeps its connections alive
// between requests and ends when its input closes; a request in flight is cancelled at once when
// the agent asks or hangs up. It holds the user's keys while it sends them, so it keeps them as a
// secret holder does: no core dump, no other process of the user's reading its memory through
// /proc or ptrace (not dumpable), no descriptor but its standard streams.
#include "Platform/Http/CurlHttpTransport.h"
#include "Platform/Http/HttpFrames.h"
#include "Platform/Processes/FileDescriptor.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <poll.h>
#include <stop_token>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace Platform;

bool readExactly(int fd, char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t count = ::read(fd, data, size);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        data += count;
        size -= static_cast<std::size_t>(count);
    }
    return true;
}

// A failed write means the agent is gone: nothing is left to answer.
void writeAll(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            ::_exit(1);
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
}

void send(HttpFrames::Type type, std::string_view payload) {
    writeAll(HttpFrames::frame(type, payload));
}

// The next frame on the input; absent at its end or when it is not a frame.
std::optional<std::pair<HttpFrames::Type, std::string>> nextFrame() {
    char header[HttpFrames::headerSize];
    if (!readExactly(STDIN_FILENO, header, sizeof header)) {
        return std::nullopt;
    }
    const auto decoded = HttpFrames::decodeHeader(std::string_view(header, sizeof header));
    if (!decoded) {
        return std::nullopt;
    }
    std::string payload(decoded->length, '\0');
    if (!readExactly(STDIN_FILENO, payload.data(), payload.size())) {
        return std::nullopt;
    }
    return std::pair{decoded->type, std::move(payload)};
}

// Absent at the end of the input or when it does not hold a request.
std::optional<HttpRequest> nextRequest() {
    for (;;) {
        auto frame = nextFrame();
        if (!frame) {
            return std::nullopt;
        }
        if (frame->first == HttpFrames::Type::request) {
            return HttpFrames::decodeRequest(frame->second);
        }
        if (frame->first != HttpFrames::Type::cancel) {
            return std::nullopt;
        }
        // A cancel that came after its request had already ended.
    }
}

// The agent's first frame says its version: an agent of another build gets no service (it has
// this helper's own hello, and tells its user why).
bool agentIsOfThisBuild() {
    const auto frame = nextFrame();
    return frame && frame->first == HttpFrames::Type::hello && frame->second == HttpFrames::version();
}

// Before anything else: no core dump and not dumpable (which also keeps /proc/PID/mem, environ
// and ptrace to root), and only the standard streams, whatever the starter left open.
void holdSecretsClosely() {
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::close_range(STDERR_FILENO + 1, ~0U, 0);
}

// Each write blocks while the agent's pipe is full, which holds the transfer back until the
// agent's handler has taken what came before.
class FrameWriter final : public HttpResponseHandler {
public:
    void onHead(const HttpResponseHead& head) override {
        send(HttpFrames::Type::head, HttpFrames::encodeHead(head));
    }
    void onBody(std::string_view chunk) override { send(HttpFrames::Type::body, chunk); }
};

// While a request runs, input that becomes readable is the agent's cancel frame or its hang-up:
// either stops the request.
class HangUpWatch {
public:
    explicit HangUpWatch(std::stop_source& transfer) : done_(::eventfd(0, EFD_CLOEXEC)) {
        if (!done_) {
            return; // unwatched: the request still ends by its own time-out
        }
        thread_ = std::thread([this, &transfer] {
            pollfd watched[] = {{STDIN_FILENO, POLLIN, 0}, {done_.get(), POLLIN, 0}};
            while (::poll(watched, 2, -1) < 0 && errno == EINTR) {
            }
            if (watched[1].revents == 0) {
                transfer.request_stop();
            }
        });
    }
    ~HangUpWatch() {
        if (!done_) {
            return;
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(done_.get(), &one, sizeof one);
        thread_.join();
    }
    HangUpWatch(const HangUpWatch&) = delete;
    HangUpWatch& operator=(const HangUpWatch&) = delete;

private:
    FileDescriptor done_;
    std::thread thread_;
};

} // namespace

int main() {
    holdSecretsClosely();
    std::signal(SIGPIPE, SIG_DFL);
    send(HttpFrames::Type::hello, HttpFrames::version());
    if (!agentIsOfThisBuild()) {
        return 2;
    }
    CurlHttpTransport transport;
    try {
        CurlHttpTransport::load(); // ahead of the first request, while the user still types
    } catch (const HttpError&) {
        // The first request reports it.
    }
    while (auto request = nextRequest()) {
        std::stop_source stop;
        HangUpWatch watch(stop);
        FrameWriter writer;
        try {
            transport.perform(*request, writer, stop.get_token());
            send(HttpFrames::Type::end, {});
        } catch (const HttpError& error) {
            send(HttpFrames::Type::error, HttpFrames::encodeError(error));
        } catch (const std::exception& error) {
            send(HttpFrames::Type::error,
                 HttpFrames::encodeError(HttpError(HttpError::Kind::other, 0, error.what())));
        }
    }
    return 0;
}
