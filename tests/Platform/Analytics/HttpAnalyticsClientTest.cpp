/*
 * Runs HttpAnalyticsClient against a loopback HTTP endpoint through the real libcurl transport, so
 * batching, retries, dropping and logging are checked end to end. CountingTransport counts
 * requests before handing them to curl, and SignalServer serves them on its own thread, keeping
 * bodies and content types under a mutex and answering with scripted statuses. Tests either flush
 * the client or wait on the server's condition variable before reading what arrived. options()
 * keeps batches from leaving on the clock and makes retries quick, so each test decides when a
 * batch goes.
 */
#include "Platform/Analytics/HttpAnalyticsClient.h"

#include "Platform/Http/CurlHttpTransport.h"
#include "Support/RecordingLogger.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <httplib.h>
#include <thread>

using namespace Platform;
using namespace std::chrono;

namespace {

// The real libcurl transport, counting the requests it was asked to send.
class CountingTransport final : public HttpTransport {
public:
    // Counts before delegating, so a count of zero shows the client never reached curl at all.
    void perform(const HttpRequest& request, HttpResponseHandler& handler,
                 std::stop_token stopToken) override {
        ++performCount_;
        curl_.perform(request, handler, stopToken);
    }
    int performCount() const { return performCount_.load(); }

private:
    CurlHttpTransport curl_;
    // Atomic, so performCount can be read from the test thread without a lock.
    std::atomic<int> performCount_{0};
};

// A loopback analytics endpoint that keeps every request and answers with the statuses given
// (then 200).
class SignalServer {
public:
    // Statuses are used in order, one per request: with {503, 500} the first request gets 503, the
    // second 500, and every later one 200.
    explicit SignalServer(std::vector<int> statuses = {}) : statuses_(std::move(statuses)) {
        server_.Post("/v1/signals", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            bodies_.push_back(request.body);
            contentTypes_.push_back(request.get_header_value("Content-Type"));
            response.status = next_ < statuses_.size() ? statuses_[next_++] : 200;
            response.set_content("{}", "application/json");
            changed_.notify_all();
        });
        // Binding before the thread starts means port_, and with it endpoint(), is known as soon
        // as the constructor returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Waits up to ten seconds for the server to be listening, so a test's first request is not
        // refused; after that it goes on regardless.
        for (auto deadline = steady_clock::now() + seconds(10);
             !server_.is_running() && steady_clock::now() < deadline;) {
            std::this_thread::yield();
        }
    }
    // stop must come before join, since listen_after_bind blocks the server thread until the
    // server is stopped.
    ~SignalServer() {
        server_.stop();
        thread_.join();
    }

    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/signals"; }
    // The predicate is checked under the mutex before waiting, so requests that arrived before the
    // call count too; returns false if fewer than count came within ten seconds.
    bool waitForRequests(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, seconds(10), [&] { return bodies_.size() >= count; });
    }
    // A body that is not a JSON object parses to an empty QJsonObject rather than failing.
    std::vector<QJsonObject> bodies() const {
        std::lock_guard lock(mutex_);
        std::vector<QJsonObject> parsed;
        for (const auto& body : bodies_) {
            parsed.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(body)).object());
        }
        return parsed;
    }
    std::vector<std::string> contentTypes() const {
        std::lock_guard lock(mutex_);
        return contentTypes_;
    }
    std::size_t requestCount() const {
        std::lock_guard lock(mutex_);
        return bodies_.size();
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> bodies_;
    std::vector<std::string> contentTypes_;
    std::vector<int> statuses_;
    std::size_t next_ = 0;
};

AnalyticsConfiguration configuration(std::string appID = "5A1E0000-0000-4000-8000-000000000001") {
    return {std::move(appID), "Vellicor.", "Vellicor.", [] {
                return AnalyticsParameters{{"currentProviderID", "openai"}, {"entryPoint", "default"}};
            }};
}

HttpAnalyticsClient::Options options(const std::string& endpoint,
                                     TestSupport::RecordingLogger* logger = nullptr) {
    HttpAnalyticsClient::Options options;
    options.endpoint = endpoint;
    options.batchDelay = hours(1); // batches leave when full or flushed, never by the clock here
    options.requestTimeout = seconds(5);
    // Retries follow within tens of milliseconds, so the failing-server test sees its three
    // requests well inside its ten-second wait.
    options.firstRetryDelay = milliseconds(20);
    options.maxRetryDelay = milliseconds(40);
    if (logger) {
        // Messages go through the logger's error level, which is why expected lines start with
        // "ERROR ".
        options.log = [logger](const std::string& message) { logger->error(message); };
    }
    return options;
}

// Flattens the signal types of every batch in arrival order, so batch boundaries do not matter to
// the comparison.
std::vector<std::string> signalTypes(const std::vector<QJsonObject>& bodies) {
    std::vector<std::string> types;
    for (const auto& body : bodies) {
        for (const auto& entry : body["signals"].toArray()) {
            types.push_back(entry.toObject()["type"].toString().toStdString());
        }
    }
    return types;
}

TEST(HttpAnalyticsClientTest, PostsPrefixedSignalsWithDefaultsTimestampAndSession) {
    SignalServer server;
    auto transport = std::make_shared<CountingTransport>();
    HttpAnalyticsClient client(transport, options(server.endpoint()));
    client.initialize(configuration());
    client.send("Query.failed", {{"errorCategory", "url_-1001"}, {"entryPoint", "own"}});
    client.send("App.launched", {});
    // Both signals are still queued here, since the batch delay is an hour, so the flush sends
    // them as one request.
    client.flush(seconds(10));

    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.contentTypes()[0], "application/json");
    QJsonObject body = server.bodies()[0];
    EXPECT_EQ(body["appID"].toString(), "5A1E0000-0000-4000-8000-000000000001");
    EXPECT_EQ(body["sessionID"].toString().toStdString(), client.sessionID());
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$")
                    .match(body["sessionID"].toString())
                    .hasMatch());
    QJsonArray entries = body["signals"].toArray();
    ASSERT_EQ(entries.size(), 2);
    QJsonObject first = entries[0].toObject();
    EXPECT_EQ(first["type"].toString(), "Vellicor.Query.failed");
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)")
                    .match(first["timestamp"].toString())
                    .hasMatch());
    // The caller's entryPoint "own" overrides the default "default", the default currentProviderID
    // is added, and every key gets the prefix.
    EXPECT_EQ(first["parameters"].toObject(), (QJsonObject{{"Vellicor.errorCategory", "url_-1001"},
                                                           {"Vellicor.entryPoint", "own"},
                                                           {"Vellicor.currentProviderID", "openai"}}));
    EXPECT_EQ(entries[1].toObject()["type"].toString(), "Vellicor.App.launched");
    EXPECT_EQ(client.queuedCount(), 0u);
}

TEST(HttpAnalyticsClientTest, SendsFullBatchesAtOnceAndTheRestAtFlush) {
    SignalServer server;
    auto options = ::options(server.endpoint());
    options.maxBatchSize = 3;
    HttpAnalyticsClient client(std::make_shared<CountingTransport>(), options);
    client.initialize(configuration());
    // Seven signals with a batch size of three: S0 to S2 and S3 to S5 leave as soon as each batch
    // fills, and S6 waits for the flush, giving batches of 3, 3 and 1.
    for (int i = 0; i < 7; ++i) {
        client.send("S" + std::to_string(i), {});
    }
    ASSERT_TRUE(server.waitForRequests(2));
    EXPECT_EQ(server.requestCount(), 2u) << "one signal waits for company";
    client.flush(seconds(10));
    auto bodies = server.bodies();
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies[0]["signals"].toArray().size(), 3);
    EXPECT_EQ(bodies[1]["signals"].toArray().size(), 3);
    EXPECT_EQ(bodies[2]["signals"].toArray().size(), 1);
    EXPECT_EQ(signalTypes(bodies),
              (std::vector<std::string>{"Vellicor.S0", "Vellicor.S1", "Vellicor.S2", "Vellicor.S3",
                                        "Vellicor.S4", "Vellicor.S5", "Vellicor.S6"}));
}

TEST(HttpAnalyticsClientTest, AFailingServerIsRetriedAndNeverLogsValues) {
    // 503, then 500, then 200: the same batch is posted three times, and only the delivering
    // request succeeds.
    SignalServer server({503, 500});
    TestSupport::RecordingLogger logger;
    auto options = ::options(server.endpoint(), &logger);
    options.maxBatchSize = 2;
    HttpAnalyticsClient client(std::make_shared<CountingTransport>(), options);
    client.initialize(configuration());
    client.send("Query.submitted", {{"model", "secret-model-value"}});
    client.send("Query.succeeded", {});
    ASSERT_TRUE(server.waitForRequests(3));
    auto bodies = server.bodies();
    EXPECT_EQ(bodies[0], bodies[1]);
    EXPECT_EQ(bodies[1]["signals"], bodies[2]["signals"]) << "the same batch until it is delivered";
    ASSERT_EQ(logger.lines().size(), 1u) << "one line per run of failures";
    EXPECT_EQ(logger.lines()[0],
              "ERROR Analytics delivery failed (status 503); keeping 2 signals for a later try.");
    // Neither a parameter value nor the endpoint's host may appear in the log.
    EXPECT_FALSE(logger.contains("secret-model-value"));
    EXPECT_FALSE(logger.contains("127.0.0.1"));
}

TEST(HttpAnalyticsClientTest, AnUnreachableServerKeepsABoundedQueueAndFlushReturns) {
    int closedPort;
    {
        SignalServer gone;
        closedPort = std::stoi(gone.endpoint().substr(std::string("http://127.0.0.1:").size()));
    }
    TestSupport::RecordingLogger logger;
    auto options = ::options("http://127.0.0.1:" + std::to_string(closedPort) + "/v1/signals", &logger);
    options.maxBatchSize = 10;
    options.maxQueuedSignals = 10;
    HttpAnalyticsClient client(std::make_shared<CountingTransport>(), options);
    client.initialize(configuration());
    // Thirteen signals into a queue capped at ten: the three oldest are dropped and ten stay
    // queued, since no delivery can succeed.
    for (int i = 0; i < 13; ++i) {
        client.send("S" + std::to_string(i), {});
    }
    auto started = steady_clock::now();
    // The two-second limit must bound the flush even though every attempt fails; five seconds
    // allows for slack.
    client.flush(seconds(2));
    EXPECT_LT(steady_clock::now() - started, seconds(5));
    EXPECT_EQ(client.droppedCount(), 3u);
    EXPECT_EQ(client.queuedCount(), 10u);
    EXPECT_TRUE(logger.contains("Analytics queue is full; dropping the oldest signals (limit 10)."));
    EXPECT_TRUE(logger.contains("Analytics delivery failed (cannot connect)"));
}

TEST(HttpAnalyticsClientTest, AMalformedBatchRefusedByTheServerIsDropped) {
    // A 400 refuses batch A for good: it is dropped and counted, not retried, and B is still
    // delivered on the next flush.
    SignalServer server({400});
    TestSupport::RecordingLogger logger;
    HttpAnalyticsClient client(std::make_shared<CountingTransport>(), ::options(server.endpoint(), &logger));
    client.initialize(configuration());
    client.send("A", {});
    client.flush(seconds(10));
    client.send("B", {});
    client.flush(seconds(10));
    EXPECT_EQ(signalTypes(server.bodies()), (std::vector<std::string>{"Vellicor.A", "Vellicor.B"}));
    EXPECT_EQ(client.droppedCount(), 1u);
    EXPECT_TRUE(logger.contains("Analytics server refused a batch of 1 signals (status 400); dropped it."));
}

TEST(HttpAnalyticsClientTest, WithoutEndpointOrApplicationIdNothingIsSentAndNothingConnects) {
    SignalServer server;
    struct Case {
        const char* name;
        std::string endpoint;
        std::string appID;
        bool initialize;
    };
    const std::vector<Case> cases = {
        {"no endpoint (the shipped default)", "", "5A1E0000-0000-4000-8000-000000000001", true},
        {"no application id", server.endpoint(), "", true},
        {"not initialised", server.endpoint(), "5A1E0000-0000-4000-8000-000000000001", false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto transport = std::make_shared<CountingTransport>();
        int defaultsAsked = 0;
        HttpAnalyticsClient client(transport, options(row.endpoint));
        if (row.initialize) {
            auto config = configuration(row.appID);
            // Counts calls for defaults, to show that a disabled client never even builds a
            // signal's parameters.
            config.defaultParameters = [&] {
                ++defaultsAsked;
                return AnalyticsParameters{};
            };
            client.initialize(config);
        }
        client.send("App.launched", {});
        client.flush(seconds(1));
        EXPECT_FALSE(client.isEnabled());
        EXPECT_EQ(transport->performCount(), 0);
        EXPECT_EQ(defaultsAsked, 0);
        EXPECT_EQ(client.queuedCount(), 0u);
    }
    // No transport at all: the same.
    HttpAnalyticsClient withoutTransport(nullptr, options(server.endpoint()));
    withoutTransport.initialize(configuration());
    withoutTransport.send("App.launched", {});
    EXPECT_FALSE(withoutTransport.isEnabled());
    EXPECT_EQ(server.requestCount(), 0u);
}

} // namespace
