#include "Platform/Http/HelperHttpTransport.h"

#include "Platform/Http/HttpFrames.h"
#include "Platform/Processes/FileDescriptor.h"
#include "Platform/Processes/HelperProgram.h"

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
    Helper(pid_t pid, FileDescriptor socket, std::string program)
        : pid_(pid), socket_(std::move(socket)), program_(std::move(program)) {}
    ~Helper() {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    // Starts the program with its end of a socket as standard input and output, and nothing else
    // of this process's descriptors beside standard error, then says this side's hello.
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
        // Also those another thread opens without O_CLOEXEC, or a library left open.
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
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
        auto helper = std::make_unique<Helper>(pid, std::move(ours), path);
        // Fits the empty socket at once; a helper that is already gone shows as such when read.
        const std::string hello = HttpFrames::frame(HttpFrames::Type::hello, HttpFrames::version());
        [[maybe_unused]] const auto sent =
            ::send(helper->socket(), hello.data(), hello.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        return helper;
    }

    int socket() const { return socket_.get(); }
    pid_t pid() const { return pid_; }
    const std::string& program() const { return program_; }

    // Takes in what a waiting helper said: nothing, or its hello while that is not read yet. False
    // when it ended or spoke out of turn: it is no use.
    bool waitsQuietly() {
        for (;;) {
            char chunk[512];
            const ssize_t count = ::recv(socket_.get(), chunk, sizeof chunk, MSG_DONTWAIT);
            if (count > 0) {
                received.append(chunk, static_cast<std::size_t>(count));
                continue;
            }
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count == 0 || errno != EAGAIN) {
                return false;
            }
            break;
        }
        return greeted ? received.empty()
                       : received.size() <= HttpFrames::headerSize + HttpFrames::version().size();
    }

    std::string received; // what came from the helper and is not handed over yet
    bool greeted = false; // its hello was read, and it is of this build
    bool used = false;    // it took a request, so it may hold a connection worth keeping
    Clock::time_point idleSince;

private:
    pid_t pid_;
    FileDescriptor socket_;
    std::string program_;
};

namespace {

// One request's exchange with its helper: checks the helper's hello when it is new, sends the
// request, then reads frames and hands them to the caller's handler, waking for a stop request
// at any point. A template only because the helper's class is private to the transport.
template <class Helper> class Exchange {
public:
    Exchange(Helper& helper, const HttpRequest& request, HttpResponseHandler& handler,
             std::stop_token stopToken)
        : helper_(helper), socket_(helper.socket()), request_(request), handler_(handler), wake_(makeWake()),
          stopToken_(std::move(stopToken)), wakeOnStop_(stopToken_, Waker{wake_.get()}) {}

    // Ends when the answer is complete; throws the request's own HttpError as the helper reported
    // it, or one for the exchange itself. `reusable` then tells whether the helper may serve again.
    void run() {
        if (!helper_.greeted) {
            readHello();
        }
        helper_.used = true;
        sendRequest();
        readAnswer();
    }

    // After the caller stopped the request or its handler failed: asks the helper to stop the
    // transfer and reads what is left of its answer, without the handler; true when the helper
    // ended it by the rules, in time, and may serve again. A stopped answer keeps the helper, its
    // loaded libraries and its connections for the next request (a streamed answer is ended this
    // way once its last event is read, and Escape ends one this way too).
    bool windDown() noexcept {
        if (sent_ == 0) {
            return true; // nothing was asked of the helper yet
        }
        if (!requestSent_) {
            return false; // a request cut off inside its frame: the stream is spoilt
        }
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
    bool cancelled = false;     // the caller stopped the request: the helper may still be sound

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

    // Waits until the socket is ready for `events`; throws when the caller stops (unless the
    // answer is being wound down after that) or the helper stays silent past the limit.
    void waitFor(short events) {
        for (;;) {
            if (!draining_ && stopToken_.stop_requested()) {
                cancelled = true;
                throw cancelledError();
            }
            const auto deadline =
                draining_ ? drainDeadline_ : lastProgress_ + request_.idleTimeout + stuckHelperGrace;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                throw HttpError(HttpError::Kind::timedOut, 0, "The HTTPS helper stopped answering.");
            }
            pollfd watched[] = {{socket_, events, 0}, {wake_.get(), POLLIN, 0}};
            const int ready = ::poll(watched, draining_ ? 1 : 2,
                                     static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
            if (ready < 0 && errno != EINTR) {
                throw brokenHelper(std::string("could not be watched: ") + std::strerror(errno));
            }
            if (ready > 0 && watched[0].revents != 0 && (draining_ || !stopToken_.stop_requested())) {
                return;
            }
        }
    }

    // Reads more of what the helper says into its buffer; false at its end.
    bool receive() {
        for (;;) {
            waitFor(POLLIN);
            char chunk[64 * 1024];
            const ssize_t count = ::recv(socket_, chunk, sizeof chunk, MSG_DONTWAIT);
            if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            if (count <= 0) {
                return false;
            }
            helper_.received.append(chunk, static_cast<std::size_t>(count));
            lastProgress_ = Clock::now();
            return true;
        }
    }

    // The helper's first frame says its version; nothing is asked of a helper of another build.
    void readHello() {
        for (;;) {
            if (auto frame = nextFrame()) {
                if (frame->first != HttpFrames::Type::hello) {
                    throw brokenHelper("did not say its version first");
                }
                if (frame->second != HttpFrames::version()) {
                    throw HttpError(HttpError::Kind::other, 0,
                                    "The HTTPS helper " + helper_.program() + " is of another build (" +
                                        printable(frame->second) + ") than this Vellicor (" +
                                        std::string(HttpFrames::version()) +
                                        "): restart Vellicor to use the one installed now.");
                }
                helper_.received.erase(0, consumed_);
                consumed_ = 0;
                helper_.greeted = true;
                return;
            }
            if (!receive()) {
                throw HttpError(HttpError::Kind::other, 0,
                                "The HTTPS helper " + helper_.program() +
                                    " ended before it said its version: it may be of another build "
                                    "than this Vellicor; restart Vellicor to use the one installed now.");
            }
        }
    }

    // A peer's version as text fit for a message.
    static std::string printable(std::string_view text) {
        std::string out;
        for (const char c : text.substr(0, 64)) {
            out.push_back(c >= 0x20 && c < 0x7f ? c : '?');
        }
        return out;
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
            sent_ += static_cast<std::size_t>(sent);
            lastProgress_ = Clock::now();
        }
        requestSent_ = true;
    }

    void readAnswer() {
        for (;;) {
            while (auto frame = nextFrame()) {
                if (deliver(frame->first, frame->second)) {
                    helper_.received.erase(0, consumed_);
                    consumed_ = 0;
                    return;
                }
                lastProgress_ = Clock::now(); // time spent in the handler is not the helper's
            }
            helper_.received.erase(0, consumed_);
            consumed_ = 0;
            if (!receive()) {
                throw HttpError(HttpError::Kind::connectionLost, 0,
                                "The HTTPS helper ended before the response did.");
            }
        }
    }

    // The next whole frame in the buffer past consumed_, or absent until more bytes arrive.
    std::optional<std::pair<HttpFrames::Type, std::string_view>> nextFrame() {
        std::string_view rest = std::string_view(helper_.received).substr(consumed_);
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
        consumed_ += HttpFrames::headerSize + header->length;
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
            helper_.received.erase(0, consumed_); // the answer ends here
            consumed_ = 0;
            reusable = true;
            throw *error;
        }
        case HttpFrames::Type::end:
            if (!headDelivered_ || !payload.empty()) {
                throw brokenHelper("ended a response without its head");
            }
            reusable = true;
            return true;
        case HttpFrames::Type::hello:
            throw brokenHelper("said its version again");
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

    Helper& helper_;
    int socket_;
    const HttpRequest& request_;
    HttpResponseHandler& handler_;
    FileDescriptor wake_;
    std::stop_token stopToken_;
    std::stop_callback<Waker> wakeOnStop_; // after wake_, which it writes to
    Clock::time_point lastProgress_ = Clock::now();
    Clock::time_point drainDeadline_;
    std::size_t consumed_ = 0; // of helper_.received, by frames taken
    std::size_t sent_ = 0;     // bytes of the request frame sent
    bool requestSent_ = false;
    bool headDelivered_ = false;
    bool draining_ = false;
};

} // namespace

HelperHttpTransport::HelperHttpTransport()
    : HelperHttpTransport(helperProgram(httpsHelperExecutableName), connectionReuseLimit) {}

HelperHttpTransport::HelperHttpTransport(std::filesystem::path program,
                                         std::chrono::milliseconds idleLifetime)
    : program_(std::move(program)), idleLifetime_(idleLifetime) {}

HelperHttpTransport::~HelperHttpTransport() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopSweeping_.notify_all();
    if (sweeper_.joinable()) {
        sweeper_.join();
    }
}

HelperHttpTransport& HelperHttpTransport::shared() {
    static HelperHttpTransport transport;
    return transport;
}

std::unique_ptr<HelperHttpTransport::Helper> HelperHttpTransport::take() {
    std::vector<std::unique_ptr<Helper>> ending; // destroyed once the lock is let go
    {
        std::lock_guard lock(mutex_);
        ++taken_;
        // The one that waited least: its connection is the freshest.
        while (!idle_.empty()) {
            std::unique_ptr<Helper> helper = std::move(idle_.back());
            idle_.pop_back();
            if (helper->waitsQuietly()) {
                return helper;
            }
            ending.push_back(std::move(helper)); // it died or spoke out of turn while waiting
        }
    }
    try {
        return Helper::start(program_);
    } catch (...) {
        release();
        throw;
    }
}

void HelperHttpTransport::release() {
    std::lock_guard lock(mutex_);
    --taken_;
}

void HelperHttpTransport::giveBack(std::unique_ptr<Helper> helper) {
    std::unique_ptr<Helper> ending; // destroyed once the lock is let go
    std::thread finished;
    {
        std::lock_guard lock(mutex_);
        --taken_;
        if (stopping_ || idle_.size() >= maximumIdle) {
            ending = std::move(helper);
        } else {
            helper->idleSince = Clock::now();
            idle_.push_back(std::move(helper));
            if (!sweeping_) {
                sweeping_ = true;
                finished = std::move(sweeper_); // the last sweep, which has returned
                sweeper_ = std::thread([this] { sweep(); });
            }
        }
    }
    if (finished.joinable()) {
        finished.join();
    }
}

// A thread of its own only while helpers wait: the agent between uses has none of this.
void HelperHttpTransport::sweep() {
    std::unique_lock lock(mutex_);
    while (!stopping_ && !idle_.empty()) {
        const auto oldest = std::min_element(idle_.begin(), idle_.end(), [](const auto& a, const auto& b) {
            return a->idleSince < b->idleSince;
        });
        const auto expiry = (*oldest)->idleSince + idleLifetime_;
        if (Clock::now() < expiry) {
            stopSweeping_.wait_until(lock, expiry);
            continue;
        }
        std::unique_ptr<Helper> expired = std::move(*oldest);
        idle_.erase(oldest);
        lock.unlock();
        expired.reset();
        lock.lock();
    }
    sweeping_ = false;
}

void HelperHttpTransport::prepare() {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty() || taken_ > 0) {
            return; // one opening, one helper: the one waiting or serving does
        }
        ++taken_;
    }
    std::unique_ptr<Helper> helper;
    try {
        helper = Helper::start(program_);
    } catch (const HttpError&) {
        release(); // the request that needs a helper reports it
        return;
    }
    giveBack(std::move(helper));
}

void HelperHttpTransport::endUnusedHelpers() {
    std::vector<std::unique_ptr<Helper>> ending;
    std::lock_guard lock(mutex_);
    for (auto& helper : idle_) {
        if (!helper->used) {
            ending.push_back(std::move(helper));
        }
    }
    std::erase(idle_, nullptr);
}

void HelperHttpTransport::closeIdleConnections() {
    std::vector<std::unique_ptr<Helper>> ending;
    std::lock_guard lock(mutex_);
    ending.swap(idle_);
}

void HelperHttpTransport::perform(const HttpRequest& request, HttpResponseHandler& handler,
                                  std::stop_token stopToken) {
    if (stopToken.stop_requested()) {
        throw cancelledError();
    }
    std::unique_ptr<Helper> helper = take();
    Exchange<Helper> exchange(*helper, request, handler, std::move(stopToken));
    try {
        exchange.run();
    } catch (...) {
        if (exchange.reusable || ((exchange.handlerFailed || exchange.cancelled) && exchange.windDown())) {
            giveBack(std::move(helper));
        } else {
            helper.reset(); // ends the helper, and with it the transfer it was making
            release();
        }
        throw;
    }
    giveBack(std::move(helper));
}

} // namespace Platform
