/*
 * Tests the analytics wrapper around a recording client: one-time client setup with name prefixes,
 * usage-session start and end signals with query counts and durations, end-reason wire names,
 * default parameters built at send time, model ids reduced to "custom", and mapping errors onto
 * category strings. The fixture builds an already initialized wrapper over a recording client, a
 * test settings store and a hand-moved clock. Signals reach the client asynchronously, so every
 * test waits for the wrapper to go idle before reading what was sent.
 */
#include "Vellicor/Diagnostics/AppAnalytics.h"

#include "DezodiduvOdar/AIClientError.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusAuthError.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusAuthSession.h"
#include "Platform/Analytics/RecordingAnalyticsClient.h"
#include "Support/TestSettings.h"

#include <condition_variable>
#include <gtest/gtest.h>

using namespace Vellicor;
using namespace std::chrono;
using DezodiduvOdar::AIClientError;
using DezodiduvOdar::OpenAIProPlusAuthError;
using Platform::HttpError;

namespace {

// A wall clock the test moves by hand, backwards too.
struct ManualClock {
    // Starts at a fixed instant so every duration in the tests comes only from the test's own
    // adjustments of now.
    system_clock::time_point now = system_clock::time_point(seconds(1'700'000'000));
    // The lambda captures this, so the clock must outlive any wrapper given this function.
    AppAnalytics::WallClock function() {
        return [this] { return now; };
    }
};

class AppAnalyticsTest : public testing::Test {
protected:
    // Each test starts from the catalog this helper installs, which the provider and model lookups
    // below depend on.
    void SetUp() override { TestSupport::useShippedCatalog(); }

    // EXPECT rather than ASSERT, so a timeout still records a failure and returns whatever the
    // client has received.
    std::vector<Platform::RecordingAnalyticsClient::Sent> sent() {
        EXPECT_TRUE(analytics->waitUntilIdle(seconds(10)));
        return client->sent();
    }

    // Members are initialized in declaration order, so settings, clock and client exist before the
    // analytics lambda uses them, and analytics is destroyed first, before the clock it captured.
    TestSupport::TestSettings settings;
    ManualClock clock;
    std::shared_ptr<Platform::RecordingAnalyticsClient> client =
        std::make_shared<Platform::RecordingAnalyticsClient>();
    std::unique_ptr<AppAnalytics> analytics = [this] {
        auto created = std::make_unique<AppAnalytics>(client, settings.store(), "APP-ID", clock.function());
        // The fixture's one initialize call; the next test calls it again and expects no second
        // client setup.
        created->initialize();
        return created;
    }();
};

TEST_F(AppAnalyticsTest, ConfiguresTheClientOnceWithThePrefixes) {
    // A repeated initialize must not configure the client again, so the count stays at one.
    analytics->initialize();
    EXPECT_EQ(client->initializeCount(), 1);
    auto configuration = client->configuration();
    EXPECT_EQ(configuration.appID, "APP-ID");
    EXPECT_EQ(configuration.signalNamePrefix, "Vellicor.");
    EXPECT_EQ(configuration.parameterNamePrefix, "Vellicor.");

    // The callback holds the wrapper weakly: once it is gone the defaults are empty.
    analytics.reset();
    // The configuration copy outlives the wrapper, and its callback must not touch the destroyed
    // object.
    EXPECT_TRUE(configuration.defaultParameters().empty());
}

TEST_F(AppAnalyticsTest, UsageSessionsCountQueriesMeasureDurationAndEndOnce) {
    analytics->endUsageSession(UsageSessionEndReason::appTerminated); // none running: nothing sent
    analytics->beginUsageSession("keyboard_shortcut", false);
    for (int i = 0; i < 3; ++i) {
        analytics->incrementUsageSessionQueryCount();
        analytics->signal("Query.submitted", {{"providerID", "openai"}, {"model", "gpt-5"}});
    }
    // Default parameters are read when a signal is handled: let these go before the session ends.
    ASSERT_TRUE(analytics->waitUntilIdle(seconds(10)));
    // 999'900 µs is 999.9 ms; the ended signal reports "999", so the duration is truncated, not
    // rounded.
    clock.now += microseconds(999'900);                            // 0.9999 s
    analytics->beginUsageSession("saved_command_shortcut", false); // ends the first as reopened
    ASSERT_TRUE(analytics->waitUntilIdle(seconds(10)));
    clock.now -= seconds(5); // the wall clock was set back
    // The session began at the earlier time plus 0.9999 s and ends 5 s before that, about -5000
    // ms; the signal below reports "0", so negative durations are clamped.
    analytics->endUsageSession(UsageSessionEndReason::escapeKey);
    // The second end finds no session and sends nothing; only one more UsageSession.ended appears.
    analytics->endUsageSession(UsageSessionEndReason::escapeKey);
    analytics->incrementUsageSessionQueryCount(); // no session: nothing to count

    auto all = sent();
    std::vector<std::string> names;
    for (const auto& signal : all) {
        names.push_back(signal.name);
    }
    // Seven signals: the end at the start of the test, the repeated end and the late increment add
    // none.
    EXPECT_EQ(names, (std::vector<std::string>{"UsageSession.started", "Query.submitted", "Query.submitted",
                                               "Query.submitted", "UsageSession.ended",
                                               "UsageSession.started", "UsageSession.ended"}));
    EXPECT_EQ(all[0].parameters,
              (AppAnalytics::Parameters{{"entryPoint", "keyboard_shortcut"}, {"hasImageContext", "false"}}));
    // The third query signal sees the count after its own increment, since defaults are read when
    // it is handled.
    EXPECT_EQ(all[3].defaults.at("usageSessionQueryCount"), "3");
    EXPECT_EQ(all[3].defaults.at("usageSessionEntryPoint"), "keyboard_shortcut");
    // Reopening ends the first session with its own entry point, image flag and three queries
    // before the new one starts.
    EXPECT_EQ(all[4].parameters, (AppAnalytics::Parameters{{"endReason", "reopened"},
                                                           {"queryCount", "3"},
                                                           {"durationMilliseconds", "999"},
                                                           {"entryPoint", "keyboard_shortcut"},
                                                           {"hasImageContext", "false"}}));
    EXPECT_EQ(all[6].parameters.at("endReason"), "escape_key");
    // The second session saw no increments, so its count starts again at zero.
    EXPECT_EQ(all[6].parameters.at("queryCount"), "0");
    EXPECT_EQ(all[6].parameters.at("durationMilliseconds"), "0");
    EXPECT_EQ(all[6].parameters.at("entryPoint"), "saved_command_shortcut");
    // Each session carries its own ID in the defaults: all[0] belongs to the first start, all[5]
    // to the second.
    EXPECT_NE(all[0].defaults.at("usageSessionID"), all[5].defaults.at("usageSessionID"));
}

TEST_F(AppAnalyticsTest, EndReasonsHaveTheirWireNames) {
    const std::vector<std::pair<UsageSessionEndReason, const char*>> reasons = {
        {UsageSessionEndReason::closed, "closed"},
        {UsageSessionEndReason::escapeKey, "escape_key"},
        {UsageSessionEndReason::outsideClick, "outside_click"},
        {UsageSessionEndReason::toggleShortcut, "toggle_shortcut"},
        {UsageSessionEndReason::screenSelectionShortcut, "screen_selection_shortcut"},
        {UsageSessionEndReason::replacedSelection, "replaced_selection"},
        {UsageSessionEndReason::appTerminated, "app_terminated"},
        {UsageSessionEndReason::reopened, "reopened"},
    };
    // Every listed reason must map to its snake_case wire string.
    for (const auto& [reason, name] : reasons) {
        EXPECT_EQ(rawValue(reason), name);
    }
}

// Holds each send until the test lets it through.
class GatedClient final : public Platform::AnalyticsClient {
public:
    // Kept so send can call the wrapper's default-parameter callback the way a real client would.
    void initialize(Platform::AnalyticsConfiguration configuration) override {
        configuration_ = configuration;
    }
    // Blocks the wrapper's sending thread until open; setting waiting_ and notifying lets
    // waitUntilWaiting return once a send is in progress.
    void send(const std::string& name, const Platform::AnalyticsParameters&) override {
        std::unique_lock lock(mutex_);
        waiting_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        // The lock is released while the defaults callback runs, so the test thread's open and
        // sent calls are not held up by it.
        lock.unlock();
        auto defaults = configuration_.defaultParameters();
        lock.lock();
        // Only the defaults are kept; the signal's own parameters are dropped because the test
        // checks the defaults alone.
        sent_.emplace_back(name, defaults);
    }
    void flush(milliseconds) override {}
    // Returns false if no send arrives within 10 seconds.
    bool waitUntilWaiting() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, seconds(10), [this] { return waiting_; });
    }
    // open_ is never reset, so every later send passes straight through.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    std::vector<std::pair<std::string, Platform::AnalyticsParameters>> sent() {
        std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    Platform::AnalyticsConfiguration configuration_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool waiting_ = false;
    bool open_ = false;
    std::vector<std::pair<std::string, Platform::AnalyticsParameters>> sent_;
};

TEST_F(AppAnalyticsTest, DefaultParametersDescribeTheStateWhenTheSignalIsSent) {
    auto gated = std::make_shared<GatedClient>();
    AppAnalytics wrapper(gated, settings.store(), "APP-ID", clock.function());
    wrapper.initialize();

    wrapper.signal("App.launched"); // the caller returns while the client is held
    // Waiting here ensures the signal is already being sent before the settings change below.
    ASSERT_TRUE(gated->waitUntilWaiting());
    // Set up after the call but before the send: the send sees it.
    settings.putSecret(
        "openai_pro_plus_oauth_session",
        DezodiduvOdar::OpenAIProPlusAuthSession{"r", "a", 0, std::nullopt, std::nullopt}.encoded());
    // An OAuth session and an API key are two stored secrets, giving a configured provider count
    // of "2" below.
    settings.putSecret("anthropic_api_key", "sk-ant");
    settings.defaults->setBool("did_complete_onboarding", true);
    settings.defaults->setString("ai_provider_current", "anthropic");
    gated->open();
    // Idle means the released send has finished and its defaults were recorded.
    ASSERT_TRUE(wrapper.waitUntilIdle(seconds(10)));

    auto sent = gated->sent();
    ASSERT_EQ(sent.size(), 1u);
    // Every value reflects settings made after signal returned, so defaults are built at send
    // time, not call time.
    EXPECT_EQ(sent[0].second, (AppAnalytics::Parameters{{"currentProviderID", "anthropic"},
                                                        {"configuredProviderCount", "2"},
                                                        {"hasConfiguredProvider", "true"},
                                                        {"hasCompletedOnboarding", "true"}}));
}

TEST_F(AppAnalyticsTest, DefaultParametersWithNothingConfigured) {
    // With no secrets or flags stored, the current provider falls back to "openai-pro-plus" and
    // the count is "0".
    EXPECT_EQ(analytics->buildDefaultParameters(),
              (AppAnalytics::Parameters{{"currentProviderID", "openai-pro-plus"},
                                        {"configuredProviderCount", "0"},
                                        {"hasConfiguredProvider", "false"},
                                        {"hasCompletedOnboarding", "false"}}));
}

// A known provider's default model is sent as is; a model unknown to that provider, an unknown
// provider, or a missing providerID all become "custom".
TEST_F(AppAnalyticsTest, ATypedModelIdIsSentAsCustom) {
    auto defaultOpenAIModel = DezodiduvOdar::AIProviderRegistry::shared().provider("openai")->defaultModel();
    analytics->signal("Query.submitted", {{"providerID", "openai"}, {"model", defaultOpenAIModel}});
    analytics->signal("Query.submitted",
                      {{"providerID", "openai"}, {"model", "ft:gpt-4o:my-company:secret"}});
    analytics->signal("Query.submitted", {{"providerID", "nobody"}, {"model", defaultOpenAIModel}});
    analytics->signal("Query.submitted", {{"model", defaultOpenAIModel}});
    // The OAuth mode is sent as "oauth", and the API key mode further down as "api_key".
    analytics->trackProviderConfigured("openai-pro-plus", "onboarding",
                                       DezodiduvOdar::ProviderAuthenticationMode::openAIProPlusOAuth);
    analytics->trackProviderConfigured("xai", "preferences",
                                       DezodiduvOdar::ProviderAuthenticationMode::apiKey);
    auto all = sent();
    // Four query signals plus two provider signals.
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[0].parameters.at("model"), defaultOpenAIModel);
    EXPECT_EQ(all[1].parameters.at("model"), "custom");
    EXPECT_EQ(all[2].parameters.at("model"), "custom");
    EXPECT_EQ(all[3].parameters.at("model"), "custom");
    EXPECT_EQ(all[4].name, "Provider.configured");
    EXPECT_EQ(all[4].parameters, (AppAnalytics::Parameters{{"providerID", "openai-pro-plus"},
                                                           {"location", "onboarding"},
                                                           {"authenticationMode", "oauth"}}));
    EXPECT_EQ(all[5].parameters.at("authenticationMode"), "api_key");
}

// HttpError categories come from the kind alone: timedOut with 28 and timedOut with any other
// number both give "url_-1001". Both kinds of cancellation give "canceled", and anything
// unrecognized, even a thrown int, gives "other".
TEST(AppAnalyticsErrorCategoryTest, MapsEveryErrorOntoItsCategory) {
    using Kind = HttpError::Kind;
    struct Row {
        std::exception_ptr error;
        const char* category;
    };
    const std::vector<Row> rows = {
        {std::make_exception_ptr(DezodiduvOdar::CancellationError()), "canceled"},
        {std::make_exception_ptr(HttpError(Kind::cancelled, 42, "stopped")), "canceled"},
        {std::make_exception_ptr(HttpError(Kind::timedOut, 28, "slow")), "url_-1001"},
        {std::make_exception_ptr(HttpError(Kind::unsupportedURL, 1, "")), "url_-1002"},
        {std::make_exception_ptr(HttpError(Kind::cannotFindHost, 6, "")), "url_-1003"},
        {std::make_exception_ptr(HttpError(Kind::cannotConnect, 7, "")), "url_-1004"},
        {std::make_exception_ptr(HttpError(Kind::connectionLost, 56, "")), "url_-1005"},
        {std::make_exception_ptr(HttpError(Kind::badServerResponse, 8, "")), "url_-1011"},
        {std::make_exception_ptr(HttpError(Kind::secureConnectionFailed, 35, "")), "url_-1200"},
        {std::make_exception_ptr(HttpError(Kind::other, 99, "")), "url_-1"},
        {std::make_exception_ptr(AIClientError::requestFailed(429, "slow down", std::nullopt)),
         "request_failed"},
        {std::make_exception_ptr(AIClientError::decodingFailed(std::nullopt, std::nullopt)),
         "decoding_failed"},
        {std::make_exception_ptr(AIClientError::unknownProvider("x")), "unknown_provider"},
        {std::make_exception_ptr(AIClientError::invalidResponse()), "invalid_response"},
        {std::make_exception_ptr(AIClientError::emptyResponse()), "empty_response"},
        {std::make_exception_ptr(OpenAIProPlusAuthError::tokenRefreshFailed(500, std::nullopt, std::nullopt)),
         "auth_refresh_failed"},
        {std::make_exception_ptr(OpenAIProPlusAuthError::refreshTokenRejected(
             DezodiduvOdar::OpenAIProPlusRefreshTokenRejection::expired, "refresh_token_expired")),
         "auth_refresh_rejected"},
        {std::make_exception_ptr(OpenAIProPlusAuthError::notConnected()), "auth_not_connected"},
        {std::make_exception_ptr(OpenAIProPlusAuthError::callbackTimeout()), "auth_other"},
        {std::make_exception_ptr(std::runtime_error("disk full")), "other"},
        {std::make_exception_ptr(42), "other"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(AppAnalytics::errorCategory(row.error), row.category);
    }
    // The overload taking an error object directly must give the same category as the
    // exception_ptr form.
    EXPECT_EQ(AppAnalytics::errorCategory(HttpError(Kind::timedOut, 28, "slow")), "url_-1001");
}

} // namespace
