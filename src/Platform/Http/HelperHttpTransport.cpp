#include "Platform/Http/HelperHttpTransport.h"

#include "Platform/Http/HttpFrames.h"
#include "Platform/Processes/FileDescriptor.h"
#include "Platform/Processes/ProgramBeside.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Platform {

namespace {

using Clock = std::chrono::steady_clock;

HttpError cancelledError() {
    return HttpError(HttpError::Kind::cancelled, 0, "The request was cancelled.");
}

HttpError brokenHelper(const std::string& what) {
    return HttpError(HttpError::Kind::other, 0, "The HTTPS helper " + what + ".");
}

// Once a helper has been silent this much longer than the request's own idle limit (which the
// helper enforces itself), it is taken to be stuck.
constexpr std::chrono::seconds stuckHelperGrace{5};
// How long a helper told to stop a request has to end its answer and so stay for the next one
// (it stops within milliseconds; one that does not is killed).
constexpr std::chrono::seconds windDownLimit{1};

} // namespace

// One running helper process and this side of its socket. Destroying it kills and reaps it.
class HelperHttpTransport::Helper {
public:
    Helper(pid_t pid, FileDescriptor socket) : pid_(pid), socket_(std::move(socket)) {}
    ~Helper() {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    static std::unique_ptr<Helper> start(const std::filesystem::path& program) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            throw brokenHelper(std::string("could not be started: ") + std::strerror(errno));
        }
        FileDescriptor ours(ends[0]);
        FileDescriptor theirs(ends[1]);
        ::fcntl(ours.get(), F_SETFL, ::fcntl(ours.get(), F_GETFL) | O_NONBLOCK);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDOUT_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // The helper starts with no signal blocked or ignored, whatever this thread has set.
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        const std::string path = program.string();
        char* arguments[] = {const_cast<char*>(httpsHelperExecutableName), nullptr};
        pid_t pid = 0;
        const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, arguments, environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (spawned != 0) {
            throw brokenHelper("could not be started (" + path + ": " + std::strerror(spawned) + ")");
        }
        return std::make_unique<Helper>(pid, std::move(ours));
    }

    int socket() const { return socket_.get(); }

    // A waiting helper says nothing; one whose socket reads (its end, or stray bytes) is no use.
    bool waitsQuietly() const {
        pollfd watched{socket_.get(), POLLIN, 0};
        return ::poll(&watched, 1, 0) == 0;
    }

private:
    pid_t pid_;
    FileDescriptor socket_;
};

namespace {

// One request's exchange with its helper: sends the request, then reads frames and hands them
// to the caller's handler, waking for a stop request at any point.
class Exchange {
public:
    Exchange(int socket, const HttpRequest& request, HttpResponseHandler& handler, std::stop_token stopToken)
        : socket_(socket), request_(request), handler_(handler), wake_(makeWake()),
          stopToken_(std::move(stopToken)), wakeOnStop_(stopToken_, Waker{wake_.get()}) {}

    // Ends when the answer is complete; throws the request's own HttpError as the helper reported
    // it, or one for the exchange itself. `reusable` then tells whether the helper may serve again.
    void run() {
        sendRequest();
        readAnswer();
    }

    // After the handler failed: asks the helper to stop the request and reads what is left of its
    // answer, without the handler; true when the helper ended it by the rules and may serve again.
    // A stopped answer keeps the helper and its loaded libraries for the next request (a streamed
    // answer is ended this way once its last event is read).
    bool windDown() noexcept {
        try {
            draining_ = true;
            drainDeadline_ = Clock::now() + windDownLimit;
            const std::string cancel = HttpFrames::frame(HttpFrames::Type::cancel, {});
            if (::send(socket_, cancel.data(), cancel.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
                static_cast<ssize_t>(cancel.size())) {
                return false;
            }
            readAnswer();
        } catch (...) {
            // a reported error ends the answer by the rules too: `reusable` says which
        }
        return reusable;
    }

    bool reusable = false;      // the helper finished the exchange by the rules
    bool handlerFailed = false; // the caller's handler threw: the helper may still be sound

private:
    // Wakes the exchange's wait from whichever thread asks to stop.
    struct Waker {
        int fd;
        void operator()() const noexcept {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
        }
    };

    static FileDescriptor makeWake() {
        FileDescriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (wake.get() < 0) {
            throw brokenHelper(std::string("could not be watched: ") + std::strerror(errno));
        }
        return wake;
    }

    // Waits until the socket is ready for `events`; throws when the caller stops or the helper
    // stays silent past the limit.
    void waitFor(short events) {
        for (;;) {
            if (stopToken_.stop_requested()) {
                throw cancelledError();
            }
            const auto deadline =
                draining_ ? drainDeadline_ : lastProgress_ + request_.idleTimeout + stuckHelperGrace;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                throw HttpError(HttpError::Kind::timedOut, 0, "The HTTPS helper stopped answering.");
            }
            pollfd watched[] = {{socket_, events, 0}, {wake_.get(), POLLIN, 0}};
            const int ready =
                ::poll(watched, 2, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
            if (ready < 0 && errno != EINTR) {
                throw brokenHelper(std::string("could not be watched: ") + std::strerror(errno));
            }
            if (ready > 0 && watched[0].revents != 0 && !stopToken_.stop_requested()) {
                return;
            }
        }
    }

    void sendRequest() {
        const std::string payload = HttpFrames::encodeRequest(request_);
        if (payload.size() > HttpFrames::maximumPayload) {
            reusable = true; // nothing was sent
            throw HttpError(HttpError::Kind::other, 0, "The request is too large to send.");
        }
        const std::string bytes = HttpFrames::frame(HttpFrames::Type::request, payload);
        std::string_view left = bytes;
        while (!left.empty()) {
            waitFor(POLLOUT);
            const ssize_t sent = ::send(socket_, left.data(), left.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            if (sent < 0) {
                throw HttpError(HttpError::Kind::connectionLost, errno,
                                "The HTTPS helper ended before it took the request.");
            }
            left.remove_prefix(static_cast<std::size_t>(sent));
            lastProgress_ = Clock::now();
        }
    }

    void readAnswer() {
        for (;;) {
            while (auto frame = nextFrame(buffer_, consumed_)) {
                if (deliver(frame->first, frame->second)) {
                    return;
                }
                lastProgress_ = Clock::now(); // time spent in the handler is not the helper's
            }
            buffer_.erase(0, consumed_);
            consumed_ = 0;
            waitFor(POLLIN);
            char chunk[64 * 1024];
            const ssize_t count = ::recv(socket_, chunk, sizeof chunk, MSG_DONTWAIT);
            if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            if (count <= 0) {
                throw HttpError(HttpError::Kind::connectionLost, count < 0 ? errno : 0,
                                "The HTTPS helper ended before the response did.");
            }
            buffer_.append(chunk, static_cast<std::size_t>(count));
            lastProgress_ = Clock::now();
        }
    }

    // The next whole frame in buffer past `consumed`, or absent until more bytes arrive.
    static std::optional<std::pair<HttpFrames::Type, std::string_view>> nextFrame(const std::string& buffer,
                                                                                  std::size_t& consumed) {
        std::string_view rest = std::string_view(buffer).substr(consumed);
        if (rest.size() < HttpFrames::headerSize) {
            return std::nullopt;
        }
        const auto header = HttpFrames::decodeHeader(rest);
        if (!header) {
            throw brokenHelper("sent something that is not a response frame");
        }
        if (rest.size() < HttpFrames::headerSize + header->length) {
            return std::nullopt;
        }
        consumed += HttpFrames::headerSize + header->length;
        return std::pair{header->type, rest.substr(HttpFrames::headerSize, header->length)};
    }

    // Hands one frame over; true once the answer is complete.
    bool deliver(HttpFrames::Type type, std::string_view payload) {
        switch (type) {
        case HttpFrames::Type::head: {
            auto head = HttpFrames::decodeHead(payload);
            if (!head || headDelivered_) {
                throw brokenHelper("sent a response head out of place");
            }
            headDelivered_ = true;
            toHandler([&] { handler_.onHead(*head); });
            return false;
        }
        case HttpFrames::Type::body:
            if (!headDelivered_) {
                throw brokenHelper("sent a body before the head");
            }
            toHandler([&] { handler_.onBody(payload); });
            return false;
        case HttpFrames::Type::error: {
            auto error = HttpFrames::decodeError(payload);
            if (!error) {
                throw brokenHelper("sent an error that could not be read");
            }
            reusable = true;
            throw *error;
        }
        case HttpFrames::Type::end:
            if (!headDelivered_ || !payload.empty()) {
                throw brokenHelper("ended a response without its head");
            }
            reusable = true;
            return true;
        case HttpFrames::Type::request:
        case HttpFrames::Type::cancel:
            break;
        }
        throw brokenHelper("sent a request frame");
    }

    template <class Call> void toHandler(Call call) {
        if (draining_) {
            return;
        }
        try {
            call();
        } catch (...) {
            handlerFailed = true;
            throw;
        }
    }

    int socket_;
    const HttpRequest& request_;
    HttpResponseHandler& handler_;
    FileDescriptor wake_;
    std::stop_token stopToken_;
    std::stop_callback<Waker> wakeOnStop_; // after wake_, which it writes to
    Clock::time_point lastProgress_ = Clock::now();
    Clock::time_point drainDeadline_;
    std::string buffer_; // what came from the helper and is not handed over yet, from consumed_
    std::size_t consumed_ = 0;
    bool headDelivered_ = false;
    bool draining_ = false;
};

} // namespace

HelperHttpTransport::HelperHttpTransport()
    : HelperHttpTransport(helperProgram(httpsHelperExecutableName)) {}

HelperHttpTransport::HelperHttpTransport(std::filesystem::path program) : program_(std::move(program)) {}

HelperHttpTransport::~HelperHttpTransport() = default;

HelperHttpTransport& HelperHttpTransport::shared() {
    static HelperHttpTransport transport;
    return transport;
}

std::unique_ptr<HelperHttpTransport::Helper> HelperHttpTransport::take() {
    std::unique_ptr<Helper> helper;
    {
        std::lock_guard lock(mutex_);
        while (!idle_.empty() && !helper) {
            helper = std::move(idle_.back());
            idle_.pop_back();
            if (!helper->waitsQuietly()) {
                helper.reset(); // it died or spoke out of turn while waiting
            }
        }
    }
    return helper ? std::move(helper) : Helper::start(program_);
}

void HelperHttpTransport::giveBack(std::unique_ptr<Helper> helper) {
    std::unique_ptr<Helper> ending;
    std::lock_guard lock(mutex_);
    if (keepingIdle_ && idle_.size() < maximumIdle) {
        idle_.push_back(std::move(helper));
    } else {
        ending = std::move(helper);
    }
}

void HelperHttpTransport::prepare() {
    {
        std::lock_guard lock(mutex_);
        keepingIdle_ = true;
        if (!idle_.empty()) {
            return;
        }
    }
    try {
        giveBack(Helper::start(program_));
    } catch (const HttpError&) {
        // The request that needs a helper reports it.
    }
}

void HelperHttpTransport::closeIdleConnections() {
    std::vector<std::unique_ptr<Helper>> ending;
    std::lock_guard lock(mutex_);
    keepingIdle_ = false;
    ending.swap(idle_);
}

void HelperHttpTransport::perform(const HttpRequest& request, HttpResponseHandler& handler,
                                  std::stop_token stopToken) {
    if (stopToken.stop_requested()) {
        throw cancelledError();
    }
    std::unique_ptr<Helper> helper = take();
    Exchange exchange(helper->socket(), request, handler, std::move(stopToken));
    try {
        exchange.run();
    } catch (...) {
        if (exchange.reusable || (exchange.handlerFailed && exchange.windDown())) {
            giveBack(std::move(helper));
        }
        throw; // any other way out ends the helper, and with it the transfer it was making
    }
    giveBack(std::move(helper));
}

} // namespace Platform
