#pragma once

#include "Platform/Analytics/AnalyticsClient.h"
#include "Platform/Http/HttpTransport.h"

#include <QJsonObject>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace Platform {

// Posts signals in JSON batches to one endpoint:
//   {"appID": ..., "sessionID": ..., "signals": [{"type": prefix + name, "timestamp":
//    "2025-01-31T12:00:00.000Z", "parameters": {prefix + name: value, ...}}, ...]}
// sessionID is a random UUID per client (per launch). Signals wait in a bounded queue (the
// oldest go first when it is full) until a batch is full or the first waiting one has waited
// batchDelay; one thread delivers them. A failed delivery keeps the batch and retries later
// with a growing delay; a batch the server refuses as malformed (4xx other than 408 and 429)
// is dropped. Without an endpoint, an application id or a transport, nothing is queued and
// no connection is ever made.
class HttpAnalyticsClient final : public AnalyticsClient {
public:
    struct Options {
        std::string endpoint;
        std::size_t maxQueuedSignals = 1000;
        std::size_t maxBatchSize = 50;
        std::chrono::milliseconds batchDelay{10'000};
        std::chrono::milliseconds requestTimeout{5'000};
        std::chrono::milliseconds firstRetryDelay{5'000};
        std::chrono::milliseconds maxRetryDelay{300'000};
        // Delivery problems, as counts and statuses only.
        std::function<void(const std::string&)> log;
        std::function<std::chrono::system_clock::time_point()> clock;
    };

    HttpAnalyticsClient(std::shared_ptr<HttpTransport> transport, Options options);
    ~HttpAnalyticsClient() override;

    void initialize(AnalyticsConfiguration configuration) override;
    void send(const std::string& signalName, const AnalyticsParameters& parameters) override;
    void flush(std::chrono::milliseconds deadline) override;

    bool isEnabled() const;
    std::size_t droppedCount() const;
    std::size_t queuedCount() const;
    const std::string& sessionID() const { return sessionID_; }

private:
    struct Pending {
        QJsonObject signal;
        std::chrono::steady_clock::time_point queuedAt;
    };
    enum class Outcome { delivered, rejected, failed };

    void deliverLoop(std::stop_token stopToken);
    Outcome post(const std::vector<Pending>& batch, std::stop_token stopToken, std::string& problem);
    void trimToBound(); // with mutex_ held
    void log(const std::string& message) const;

    std::shared_ptr<HttpTransport> transport_;
    Options options_;
    std::string sessionID_;

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    AnalyticsConfiguration configuration_;
    bool initialized_ = false;
    std::deque<Pending> queue_;
    std::size_t dropped_ = 0;
    bool reportedOverflow_ = false;
    bool reportedFailure_ = false;
    std::size_t inFlight_ = 0;
    int flushRequests_ = 0;
    std::uint64_t generation_ = 0; // bumped by every send and flush, to wake the deliverer
    bool flushGaveUp_ = false;
    std::chrono::steady_clock::time_point retryNotBefore_{};
    std::chrono::milliseconds retryDelay_;
    std::stop_source requestStop_; // cancels the request in flight (flush deadline, shutdown)
    std::jthread deliverer_;       // last: stopped and joined first
};

} // namespace Platform
