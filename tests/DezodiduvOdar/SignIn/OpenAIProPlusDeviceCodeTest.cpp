// The device-code sign-in against a loopback issuer, with waits on a virtual clock.
#include "DezodiduvOdar/JSONValue.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusAuthError.h"
#include "DezodiduvOdar/SignIn/SignInTestSupport.h"
#include "Platform/Browser/RecordingUrlOpener.h"

#include <gtest/gtest.h>
#include <thread>

using namespace DezodiduvOdar;
using namespace TestSupport;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The expected wait is the interval plus 3 s for a decimal integer of 0 or more, with an optional
// single sign as in "+2" or "-0". Anything else, or an interval that is missing, gets 8 s. For
// example, "60" gives 63 s, "-4", "5.0" and " 5" give 8 s, a value beyond 64 bits gives 8 s, and
// the 64-bit maximum gives the longest whole-second wait nanoseconds can hold.
TEST(DeviceUserCodeResponseTest, IntervalTextsGiveTheWaitBetweenPolls) {
    // Any interval of 0 or more is the server's to choose, however long.
    const auto longest = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds::max());
    const std::vector<std::pair<std::string, std::chrono::seconds>> cases = {
        {"5", 8s},
        {"", 8s},
        {"abc", 8s},
        {"+", 8s},
        {"5.0", 8s},
        {"+2", 5s},
        {"0", 3s},
        {"-0", 3s},
        {"-4", 8s},
        {" 5", 8s},
        {"60", 63s},
        {"61", 64s},
        {"+120", 123s},
        {"900", 903s},
        {"86400", 86403s},
        {"9223372030", 9223372033s},
        {"9223372036854775807", longest}, // the wait would not fit in nanoseconds
        {"99999999999999999999", 8s},     // not a 64-bit number
        {"+-3", 8s},
        {"--3", 8s},
        {"2", 5s},
    };
    for (const auto& [interval, wait] : cases) {
        // The response is built directly, with no expiry, so only the interval shapes pollWait.
        DeviceUserCodeResponse response{"id", "code", interval, std::nullopt};
        EXPECT_EQ(response.pollWait(), wait) << "\"" << interval << "\"";
    }
    EXPECT_EQ(DeviceUserCodeResponse::decode(R"({"device_auth_id":"d","user_code":"U"})").pollWait(),
              std::chrono::seconds(8)); // missing
    // decode requires interval to be a JSON string; a number is refused.
    EXPECT_THROW(DeviceUserCodeResponse::decode(R"({"device_auth_id":"d","user_code":"U","interval":5})"),
                 JSONDecodingError);
    // decode requires device_auth_id; without it the text is refused.
    EXPECT_THROW(DeviceUserCodeResponse::decode(R"({"user_code":"U","interval":"5"})"), JSONDecodingError);
}

class DeviceCodeTest : public ::testing::Test, protected SignInFixture {
protected:
    void SetUp() override {
        services.urlOpener = opener;
        // The sleep is virtual: it records each wait in whole seconds, moves now forward by it and
        // returns false once a stop is requested, so no real time passes.
        services.sleep = [this](std::chrono::nanoseconds wait, std::stop_token stopToken) {
            waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(wait));
            now = now.load() + std::chrono::duration<double>(wait).count();
            return !stopToken.stop_requested();
        };
        makeManager();
    }

    // The interval is sent as a string, as decode requires, and expires_in is added only when
    // given.
    void enqueueUserCode(const std::string& interval = "5", std::optional<int> expiresIn = {}) {
        Json body{{"device_auth_id", "dev-1"}, {"user_code", "ABCD-1234"}, {"interval", interval}};
        if (expiresIn) {
            body["expires_in"] = *expiresIn;
        }
        issuer.enqueue(LoopbackResponse::json(200, body.dump()));
    }

    std::shared_ptr<Platform::RecordingUrlOpener> opener = std::make_shared<Platform::RecordingUrlOpener>();
    std::vector<std::chrono::seconds> waits;
    std::vector<std::string> progress;
    OpenAIProPlusAuthManager::ProgressHandler onProgress = [this](const std::string& text) {
        progress.push_back(text);
    };
};

TEST_F(DeviceCodeTest, APendingPollThenApprovalExchangesTheCodeOfTheApproval) {
    enqueueUserCode();
    // A 404 on the poll means the approval is still pending: one wait, then another poll.
    issuer.enqueue(LoopbackResponse::json(404, "{}"));
    issuer.enqueue(
        LoopbackResponse::json(200, R"({"authorization_code":"auth-code","code_verifier":"ver+1"})"));
    issuer.enqueue(LoopbackResponse::json(200, tokenAnswer("at-device", "rt-device")));

    // Road::deviceCode takes the device path directly, with no callback server.
    auto session = manager->authorizeInteractive(onProgress, {}, OpenAIProPlusAuthManager::Road::deviceCode);

    EXPECT_EQ(session.accessToken, "at-device");
    EXPECT_EQ(secretStoreSession(), session);
    EXPECT_EQ(progress, std::vector<std::string>{"OpenAI device login code: ABCD-1234"});
    EXPECT_EQ(opener->opened(), std::vector<std::string>{issuer.url("/codex/device")});
    // There is a single 8 s wait, the 5 s interval plus 3.
    EXPECT_EQ(waits, std::vector<std::chrono::seconds>{std::chrono::seconds(8)});
    auto requests = issuer.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].target, "/api/accounts/deviceauth/usercode");
    // The user-code request sends only the client id as JSON.
    EXPECT_EQ(Json::parse(requests[0].body), Json({{"client_id", "app_EMoamEEZ73f0CkXaXp7hrann"}}));
    EXPECT_EQ(requests[0].header("User-Agent"), "Vellicor/1");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[1].target, "/api/accounts/deviceauth/token");
    EXPECT_EQ(Json::parse(requests[2].body), Json({{"device_auth_id", "dev-1"}, {"user_code", "ABCD-1234"}}));
    EXPECT_EQ(requests[3].target, "/oauth/token");
    // The token exchange does not carry the User-Agent used by the device endpoints.
    EXPECT_FALSE(requests[3].header("User-Agent").has_value() &&
                 requests[3].header("User-Agent") == "Vellicor/1");
    // The verifier comes from the approval answer, and the redirect URI is the issuer's device
    // callback.
    EXPECT_EQ(formFields(requests[3].body),
              (std::map<std::string, std::string>{{"grant_type", "authorization_code"},
                                                  {"code", "auth-code"},
                                                  {"redirect_uri", issuer.url("/deviceauth/callback")},
                                                  {"client_id", "app_EMoamEEZ73f0CkXaXp7hrann"},
                                                  {"code_verifier", "ver+1"}}));
    // Neither the user code nor the authorization code reaches the log.
    for (const auto& line : logger.lines()) {
        EXPECT_EQ(line.find("ABCD-1234"), std::string::npos) << line;
        EXPECT_EQ(line.find("auth-code"), std::string::npos) << line;
    }
}

TEST_F(DeviceCodeTest, RefusalsEndTheFlowWithoutAnotherPoll) {
    struct Case {
        int userCodeStatus;
        int pollStatus;
        OpenAIProPlusAuthError::Kind kind;
        std::size_t requests;
        std::size_t opened;
    };
    // A 500 for the user code fails before any browser opens. A 410 or 500 on the first poll fails
    // after that single poll, with no wait.
    const std::vector<Case> cases = {
        {500, 0, OpenAIProPlusAuthError::Kind::deviceAuthorizationFailed, 1, 0},
        {200, 410, OpenAIProPlusAuthError::Kind::deviceAuthorizationFailed, 2, 1},
        {200, 500, OpenAIProPlusAuthError::Kind::deviceAuthorizationFailed, 2, 1},
    };
    // The issuer and opener keep their records across cases, so the counts are compared as
    // differences.
    std::size_t requestsBefore = 0;
    std::size_t openedBefore = 0;
    for (const auto& expected : cases) {
        if (expected.userCodeStatus == 200) {
            enqueueUserCode();
            issuer.enqueue(LoopbackResponse::json(expected.pollStatus, "{}"));
        } else {
            issuer.enqueue(LoopbackResponse::json(expected.userCodeStatus, "{}"));
        }
        try {
            manager->authorizeWithDeviceCode(onProgress);
            ADD_FAILURE() << "expected a failure";
        } catch (const OpenAIProPlusAuthError& error) {
            EXPECT_EQ(error.kind(), expected.kind);
        }
        EXPECT_EQ(issuer.requests().size() - requestsBefore, expected.requests);
        EXPECT_EQ(opener->opened().size() - openedBefore, expected.opened);
        requestsBefore = issuer.requests().size();
        openedBefore = opener->opened().size();
    }
    // No case reached a wait between polls.
    EXPECT_TRUE(waits.empty());
}

TEST_F(DeviceCodeTest, AnApprovalWithoutVerifierOrARefusedExchangeFails) {
    enqueueUserCode();
    issuer.enqueue(LoopbackResponse::json(200, R"({"authorization_code":"c"})"));
    // An approval without code_verifier fails while decoding, before any exchange.
    EXPECT_THROW(manager->authorizeWithDeviceCode({}), JSONDecodingError);

    enqueueUserCode();
    issuer.enqueue(LoopbackResponse::json(200, R"({"authorization_code":"c","code_verifier":"v"})"));
    issuer.enqueue(LoopbackResponse::json(400, R"({"error":"invalid_grant"})"));
    try {
        manager->authorizeWithDeviceCode({});
        ADD_FAILURE() << "expected a failure";
    } catch (const OpenAIProPlusAuthError& error) {
        EXPECT_EQ(error.description(), "OpenAI token exchange failed (400).");
    }
}

TEST_F(DeviceCodeTest, PollingEndsAtTheServersExpiryOrTheLimit) {
    // After the queued user-code answer, every poll gets 403, which keeps the polling going.
    issuer.setResponder([](const RecordedRequest&) { return LoopbackResponse::json(403, "{}"); });
    enqueueUserCode("5", 30);
    EXPECT_THROW(manager->authorizeWithDeviceCode({}), OpenAIProPlusAuthError);
    // With expires_in 30 and 8 s waits, polls happen at 0, 8, 16 and 24 s, which makes three
    // waits.
    EXPECT_EQ(waits.size(), 3u); // polls at 0, 8, 16 and 24 s; 32 s would pass the expiry

    waits.clear();
    enqueueUserCode("0"); // 3 s between polls, 15 minutes at most
    EXPECT_THROW(manager->authorizeWithDeviceCode({}), OpenAIProPlusAuthError);
    // For example, 900 s divided by 3 s gives 300 waits before the 15-minute limit.
    EXPECT_EQ(waits.size(), 300u); // polls every 3 s from 0 to 900 s

    waits.clear();
    enqueueUserCode("120"); // a long interval is kept, and the limit still ends the polling
    EXPECT_THROW(manager->authorizeWithDeviceCode({}), OpenAIProPlusAuthError);
    // The interval 120 gives 123 s waits; after the poll at 861 s, the next would be at 984 s,
    // past 900 s.
    EXPECT_EQ(waits, std::vector<std::chrono::seconds>(7, 123s)); // polls at 0, 123, ..., 861 s
}

TEST_F(DeviceCodeTest, CancellingWhileWaitingEndsPromptlyAndClearsTheSignIn) {
    // With no sleep set, the manager waits in real time, which the stop token must be able to cut
    // short.
    services.sleep = {}; // the real wait
    makeManager();
    enqueueUserCode("5");
    issuer.setResponder([](const RecordedRequest&) { return LoopbackResponse::json(404, "{}"); });
    std::stop_source stop;
    std::jthread canceller([&] {
        // Two requests means the user code and the first poll, so the stop arrives during the wait
        // before the second poll.
        issuer.waitForRequests(2);
        stop.request_stop();
    });
    EXPECT_THROW(
        manager->authorizeInteractive({}, stop.get_token(), OpenAIProPlusAuthManager::Road::deviceCode),
        CancellationError);
    canceller.join();
    // No poll was sent after the stop.
    EXPECT_EQ(issuer.requests().size(), 2u);

    // The in-flight flag was cleared: the next sign-in starts.
    issuer.setResponder([](const RecordedRequest&) { return LoopbackResponse::json(500, "{}"); });
    try {
        manager->authorizeInteractive({}, {}, OpenAIProPlusAuthManager::Road::deviceCode);
    } catch (const OpenAIProPlusAuthError& error) {
        EXPECT_EQ(error.kind(), OpenAIProPlusAuthError::Kind::deviceAuthorizationFailed);
    }
}

} // namespace
