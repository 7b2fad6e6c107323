/*
 * Collects analytics signals in a bounded, mutex-guarded queue and delivers them in JSON batches
 * from one background thread. send builds each signal (prefixed type, UTC timestamp, merged and
 * prefixed parameters), appends it, trims the queue and starts the deliverer on first use. Every
 * send and flush bumps generation_ and notifies changed_ to wake the deliverer. deliverLoop waits
 * until a batch is full, the oldest signal has waited batchDelay, or a flush asks; it then moves
 * up to maxBatchSize signals out, unlocks and calls post, whose outcome counts the batch as
 * delivered, drops it, or puts it back with a doubled retry delay.
 */
#include "Platform/Analytics/HttpAnalyticsClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>
#include <ctime>

namespace Platform {

namespace {

// Formats a moment as UTC with milliseconds; e.g. 1500 ms after the epoch gives
// 1970-01-01T00:00:01.500Z.
std::string isoTimestamp(std::chrono::system_clock::time_point moment) {
    using namespace std::chrono;
    auto milliseconds = duration_cast<std::chrono::milliseconds>(moment.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
    int fraction = static_cast<int>(milliseconds % 1000);
    // Before the epoch the remainder is negative: -1 ms gives seconds 0 and fraction -1, corrected
    // here to seconds -1 and fraction 999.
    if (fraction < 0) {
        fraction += 1000;
        --seconds;
    }
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, fraction);
    return text;
}

// Gives the short text used in log lines; a kind not listed, including other, falls through to
// "other".
const char* kindName(HttpError::Kind kind) {
    switch (kind) {
    case HttpError::Kind::cancelled:
        return "cancelled";
    case HttpError::Kind::timedOut:
        return "timed out";
    case HttpError::Kind::cannotFindHost:
        return "host not found";
    case HttpError::Kind::cannotConnect:
        return "cannot connect";
    case HttpError::Kind::connectionLost:
        return "connection lost";
    case HttpError::Kind::badServerResponse:
        return "bad server response";
    case HttpError::Kind::unsupportedURL:
        return "unsupported URL";
    case HttpError::Kind::secureConnectionFailed:
        return "secure connection failed";
    case HttpError::Kind::other:
        break;
    }
    return "other";
}

// Only the status matters; the body of the answer is read and ignored.
class StatusHandler final : public HttpResponseHandler {
public:
    // statusCode stays 0 when no head arrives; post then reports "status 0" and treats the batch
    // as failed, so it is retried.
    void onHead(const HttpResponseHead& head) override { statusCode = head.statusCode; }
    void onBody(std::string_view) override {}
    int statusCode = 0;
};

} // namespace

// retryDelay_ is initialised from options_, which works only because options_ is declared before
// it; the session ID is one upper-case UUID without braces for this client's lifetime.
HttpAnalyticsClient::HttpAnalyticsClient(std::shared_ptr<HttpTransport> transport, Options options)
    : transport_(std::move(transport)), options_(std::move(options)),
      sessionID_(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString()),
      retryDelay_(options_.firstRetryDelay) {
    if (!options_.clock) {
        options_.clock = [] { return std::chrono::system_clock::now(); };
    }
    // A zero batch size is raised to 1 so each delivery moves at least one signal, and the queue
    // limit is raised to at least one batch so a full batch always fits.
    options_.maxBatchSize = std::max<std::size_t>(options_.maxBatchSize, 1);
    options_.maxQueuedSignals = std::max(options_.maxQueuedSignals, options_.maxBatchSize);
}

HttpAnalyticsClient::~HttpAnalyticsClient() {
    // No send ever started the deliverer, so there is nothing to stop or join.
    if (!deliverer_.joinable()) {
        return;
    }
    // Stop the loop first, then cancel whatever request it may have begun meanwhile.
    deliverer_.request_stop();
    {
        // Taken under mutex_ because deliverLoop replaces requestStop_ with a fresh source while
        // it holds the lock.
        std::lock_guard lock(mutex_);
        requestStop_.request_stop();
    }
    deliverer_.join();
}

// Until this runs, isEnabled is false and send discards signals. send uses the new configuration
// for signals built afterwards, while post reads the current appID for each batch, including
// signals queued earlier.
void HttpAnalyticsClient::initialize(AnalyticsConfiguration configuration) {
    std::lock_guard lock(mutex_);
    configuration_ = std::move(configuration);
    initialized_ = true;
}

bool HttpAnalyticsClient::isEnabled() const {
    std::lock_guard lock(mutex_);
    return initialized_ && transport_ && !options_.endpoint.empty() && !configuration_.appID.empty();
}

std::size_t HttpAnalyticsClient::droppedCount() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

std::size_t HttpAnalyticsClient::queuedCount() const {
    std::lock_guard lock(mutex_);
    // Signals taken out for the request in progress still count as queued until post returns.
    return queue_.size() + inFlight_;
}

void HttpAnalyticsClient::send(const std::string& signalName, const AnalyticsParameters& parameters) {
    // A disabled client drops the signal without adding it to droppedCount.
    if (!isEnabled()) {
        return;
    }
    // Copied under the lock so the defaultParameters callback runs unlocked and does not block the
    // deliverer.
    AnalyticsConfiguration configuration;
    {
        std::lock_guard lock(mutex_);
        configuration = configuration_;
    }
    AnalyticsParameters all =
        configuration.defaultParameters ? configuration.defaultParameters() : AnalyticsParameters{};
    // Caller parameters override defaults of the same name; e.g. default os=linux plus caller os=x
    // sends os=x.
    for (const auto& [name, value] : parameters) {
        all.insert_or_assign(name, value);
    }
    QJsonObject prefixed;
    // Prefixes are applied after merging, so each name gets the prefix exactly once, whether it
    // came from the defaults or from the caller.
    for (const auto& [name, value] : all) {
        prefixed.insert(QString::fromStdString(configuration.parameterNamePrefix + name),
                        QString::fromStdString(value));
    }
    QJsonObject signal{
        {"type", QString::fromStdString(configuration.signalNamePrefix + signalName)},
        {"timestamp", QString::fromStdString(isoTimestamp(options_.clock()))},
        {"parameters", prefixed},
    };

    std::lock_guard lock(mutex_);
    queue_.push_back({std::move(signal), std::chrono::steady_clock::now()});
    // Past maxQueuedSignals, the oldest waiting signals are dropped.
    trimToBound();
    // The deliverer starts lazily on the first enabled send and captures this; the destructor
    // joins it before the members go away.
    if (!deliverer_.joinable()) {
        deliverer_ = std::jthread([this](std::stop_token stopToken) { deliverLoop(stopToken); });
    }
    // The loop's wait predicate compares generation_, so a notify without this bump would leave it
    // asleep.
    ++generation_;
    changed_.notify_all();
}

// Returns once nothing is queued or in flight, once a delivery fails while flushing, or at the
// deadline. flushRequests_ counts the waiting flushes, and the loop sends at once while any is
// waiting.
void HttpAnalyticsClient::flush(std::chrono::milliseconds deadline) {
    auto until = std::chrono::steady_clock::now() + deadline;
    std::unique_lock lock(mutex_);
    if (queue_.empty() && inFlight_ == 0) {
        return;
    }
    ++flushRequests_;
    // Cleared so that a failure seen by an earlier flush does not end this one at once.
    flushGaveUp_ = false;
    ++generation_;
    changed_.notify_all();
    bool settled = changed_.wait_until(lock, until,
                                       [this] { return (queue_.empty() && inFlight_ == 0) || flushGaveUp_; });
    if (!settled && inFlight_ > 0) {
        requestStop_.request_stop(); // the caller is leaving; do not keep a request open for it
    }
    --flushRequests_;
}

// Drops from the front so the newest signals survive; e.g. with a limit of 1000 and 1003 queued, 3
// go and dropped_ grows by 3. The log line appears once until a successful delivery clears
// reportedOverflow_.
void HttpAnalyticsClient::trimToBound() {
    std::size_t excess =
        queue_.size() > options_.maxQueuedSignals ? queue_.size() - options_.maxQueuedSignals : 0;
    if (excess == 0) {
        return;
    }
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(excess));
    dropped_ += excess;
    if (!reportedOverflow_) {
        reportedOverflow_ = true;
        log("Analytics queue is full; dropping the oldest signals (limit " +
            std::to_string(options_.maxQueuedSignals) + ").");
    }
}

// Holds mutex_ except while post runs. Each pass records generation_, so any wait ends on a send
// or flush, on stop, or at its time limit, and the pass then recomputes when to send.
void HttpAnalyticsClient::deliverLoop(std::stop_token stopToken) {
    std::unique_lock lock(mutex_);
    while (!stopToken.stop_requested()) {
        const std::uint64_t seen = generation_;
        auto somethingChanged = [&] { return generation_ != seen; };
        if (queue_.empty()) {
            changed_.wait(lock, stopToken, somethingChanged);
            continue;
        }
        auto now = std::chrono::steady_clock::now();
        bool flushing = flushRequests_ > 0 && !flushGaveUp_;
        // E.g. with batchDelay 10 s, a signal queued at t=0 and a backoff until t=15 s is sent at
        // 15 s; a full batch skips the delay but not the backoff, and a waiting flush skips both.
        auto sendAt = queue_.front().queuedAt + options_.batchDelay;
        if (queue_.size() >= options_.maxBatchSize) {
            sendAt = now;
        }
        if (!flushing) {
            sendAt = std::max(sendAt, retryNotBefore_);
        } else {
            sendAt = now;
        }
        if (now < sendAt) {
            changed_.wait_until(lock, stopToken, sendAt, somethingChanged);
            continue;
        }

        // Moves at most maxBatchSize signals out; inFlight_ lets queuedCount and flush keep
        // counting them while the lock is released.
        std::size_t count = std::min(queue_.size(), options_.maxBatchSize);
        std::vector<Pending> batch(
            std::make_move_iterator(queue_.begin()),
            std::make_move_iterator(queue_.begin() + static_cast<std::ptrdiff_t>(count)));
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(count));
        inFlight_ = count;
        // A source already fired by an earlier flush deadline would cancel this request too, so a
        // fresh one replaces it.
        if (requestStop_.stop_requested()) {
            requestStop_ = std::stop_source();
        }
        std::stop_token requestToken = requestStop_.get_token();
        // Unlocked during the network call so send, flush and the counters do not wait on it;
        // batch is this thread's own vector, so concurrent sends touch only queue_.
        lock.unlock();
        std::string problem;
        Outcome outcome = post(batch, requestToken, problem);
        lock.lock();
        inFlight_ = 0;

        switch (outcome) {
        // Success resets the backoff and re-arms both one-time log messages.
        case Outcome::delivered:
            retryDelay_ = options_.firstRetryDelay;
            retryNotBefore_ = {};
            reportedFailure_ = false;
            reportedOverflow_ = false;
            break;
        // Refused batches are not retried: their signals count as dropped, and the backoff stays
        // as it was.
        case Outcome::rejected:
            log("Analytics server refused a batch of " + std::to_string(count) + " signals (" + problem +
                "); dropped it.");
            dropped_ += count;
            break;
        case Outcome::failed:
            // Put back at the front in their order, ahead of signals sent meanwhile, then trimmed,
            // which may drop some of these oldest ones.
            queue_.insert(queue_.begin(), std::make_move_iterator(batch.begin()),
                          std::make_move_iterator(batch.end()));
            trimToBound();
            // With the defaults the waits run 5, 10, 20, 40, 80, 160, then 300 s at most.
            retryNotBefore_ = std::chrono::steady_clock::now() + retryDelay_;
            retryDelay_ = std::min(retryDelay_ * 2, options_.maxRetryDelay);
            // Ends every waiting flush rather than letting it wait out its deadline on a failing
            // server.
            if (flushRequests_ > 0) {
                flushGaveUp_ = true;
            }
            if (!reportedFailure_) {
                reportedFailure_ = true;
                log("Analytics delivery failed (" + problem + "); keeping " + std::to_string(queue_.size()) +
                    " signals for a later try.");
            }
            break;
        }
        // Wakes flush waiters to recheck the queue and the give-up flag.
        changed_.notify_all();
    }
}

// Wraps the batch with the current appID and sessionID, performs it with the given stop token, and
// classifies the result: 2xx is delivered, 4xx other than 408 and 429 is rejected, and anything
// else, including exceptions, is failed. problem receives only an error kind or status for the
// logs.
HttpAnalyticsClient::Outcome HttpAnalyticsClient::post(const std::vector<Pending>& batch,
                                                       std::stop_token stopToken, std::string& problem) {
    std::string appID;
    {
        // post runs without mutex_ held, so it takes the lock only to copy appID.
        std::lock_guard lock(mutex_);
        appID = configuration_.appID;
    }
    QJsonArray entries;
    for (const auto& pending : batch) {
        entries.append(pending.signal);
    }
    QJsonObject body{
        {"appID", QString::fromStdString(appID)},
        {"sessionID", QString::fromStdString(sessionID_)},
        {"signals", entries},
    };
    HttpRequest request;
    request.url = options_.endpoint;
    request.method = "POST";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
    request.idleTimeout = options_.requestTimeout;

    StatusHandler handler;
    try {
        transport_->perform(request, handler, stopToken);
    } catch (const HttpError& error) {
        problem = kindName(error.kind());
        return Outcome::failed;
    } catch (const std::exception&) {
        problem = "transport failure";
        return Outcome::failed;
    }
    int status = handler.statusCode;
    if (status >= 200 && status < 300) {
        return Outcome::delivered;
    }
    problem = "status " + std::to_string(status);
    // E.g. 400 is rejected; 408, 429 and 503 are failed and retried.
    if (status >= 400 && status < 500 && status != 408 && status != 429) {
        return Outcome::rejected;
    }
    return Outcome::failed;
}

// With no log callback, messages are discarded.
void HttpAnalyticsClient::log(const std::string& message) const {
    if (options_.log) {
        options_.log(message);
    }
}

} // namespace Platform
