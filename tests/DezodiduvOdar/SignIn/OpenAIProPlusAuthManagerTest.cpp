// The stored session and its refresh against a loopback token endpoint.
#include "DezodiduvOdar/AIClientError.h"
#include "DezodiduvOdar/JSONValue.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusAuthError.h"
#include "DezodiduvOdar/SignIn/SignInTestSupport.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace DezodiduvOdar;
using namespace TestSupport;
using Json = nlohmann::json;

namespace {

// The manager, issuer, secrets, logger, clock and helpers used below are reached through
// SignInFixture.
class OpenAIProPlusAuthManagerTest : public ::testing::Test, protected SignInFixture {
protected:
    // The error validCredentials() throws, as the given type; fails the test when none.
    template <class Failure> Failure refreshFailure() {
        try {
            manager->validCredentials({});
        } catch (const Failure& failure) {
            return failure;
        }
        // ADD_FAILURE records the failure without leaving the function; the throw then ends the
        // test, since no Failure value can be returned.
        ADD_FAILURE() << "no failure of the expected type";
        throw std::logic_error("unreachable");
    }
};

TEST_F(OpenAIProPlusAuthManagerTest, AFreshSessionIsUsedAsStoredAndADueOneIsRefreshedFirst) {
    // The argument is seconds until expiry from now: 31 lies just outside the 30-second margin, so
    // the stored tokens are returned and the issuer gets no request.
    storeSession(31);
    EXPECT_EQ(manager->validCredentials({}), (OpenAIProPlusCredentials{"at-old", "acct-old"}));
    EXPECT_TRUE(issuer.requests().empty());

    storeSession(30); // exactly at the margin: due
    // The new access token is a JWT whose claims supply the new account id and email, sent with a
    // new refresh token and a 7200-second lifetime.
    issuer.enqueue(LoopbackResponse::json(
        200, tokenAnswer(makeJWT({{"chatgpt_account_id", "acct-new"}, {"email", "new@example.com"}}),
                         "rt+new", 7200)));
    auto credentials = manager->validCredentials({});
    EXPECT_EQ(credentials.accountID, "acct-new");
    ASSERT_EQ(issuer.requests().size(), 1u);
    const auto requests = issuer.requests();
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/oauth/token");
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    // The refresh is a form-encoded POST carrying the stored refresh token and the client id.
    EXPECT_EQ(formFields(request.body),
              (std::map<std::string, std::string>{{"grant_type", "refresh_token"},
                                                  {"refresh_token", "rt-old"},
                                                  {"client_id", "app_EMoamEEZ73f0CkXaXp7hrann"}}));
    auto stored = secretStoreSession();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->refreshToken, "rt+new");
    EXPECT_EQ(stored->accessToken, credentials.accessToken);
    // expiresAt is now plus expires_in: with the clock at T, 7200 gives T + 7200.
    EXPECT_DOUBLE_EQ(stored->expiresAt, now.load() + 7200);
    EXPECT_EQ(stored->email, "new@example.com");
    EXPECT_TRUE(logger.contains("INFO Refreshing OpenAI Pro/Plus access token."));
    EXPECT_TRUE(logger.contains("INFO Refreshed OpenAI Pro/Plus access token."));
    // No log line may contain either refresh token.
    for (const auto& line : logger.lines()) {
        EXPECT_EQ(line.find("rt-old"), std::string::npos) << line;
        EXPECT_EQ(line.find("rt+new"), std::string::npos) << line;
    }
}

TEST_F(OpenAIProPlusAuthManagerTest, ARefreshTokenWithAPlusArrivesIntactAndThinAnswersKeepWhatTheyLack) {
    // Expired ten seconds ago, with a refresh token holding +, / and = so that its form encoding
    // can be seen.
    storeSession(-10, "old+token/=");
    // An opaque access token, an empty refresh token and no expires_in: the manager must keep or
    // default each missing field.
    issuer.enqueue(LoopbackResponse::json(200, tokenAnswer("opaque-access", "", std::nullopt)));
    manager->validCredentials({});
    // +, / and = are percent-encoded as %2B, %2F and %3D; an unencoded + would arrive as a space.
    EXPECT_NE(issuer.requests().at(0).body.find("refresh_token=old%2Btoken%2F%3D"), std::string::npos);
    auto stored = secretStoreSession();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->refreshToken, "old+token/=");         // empty answer: the old one stays
    EXPECT_DOUBLE_EQ(stored->expiresAt, now.load() + 3600); // no "expires_in"
    EXPECT_EQ(stored->accountID, "acct-old");               // the tokens carry none
    EXPECT_EQ(stored->email, "old@example.com");
}

TEST_F(OpenAIProPlusAuthManagerTest, ThreeConcurrentCallersShareOneRefresh) {
    // Due within the margin, so every caller needs a refresh; the 300 ms delay before the response
    // head keeps the first refresh in flight while the others arrive.
    storeSession(5);
    issuer.enqueue(LoopbackResponse::json(200, tokenAnswer("at-shared", "rt-2"))
                       .headDelay(std::chrono::milliseconds(300)));
    std::vector<std::string> tokens(3);
    {
        // The jthreads join when the vector is destroyed at the end of this block, so all three
        // callers have finished before the checks.
        std::vector<std::jthread> callers;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            callers.emplace_back([&, i] { tokens[i] = manager->validCredentials({}).accessToken; });
        }
    }
    EXPECT_EQ(tokens, std::vector<std::string>(3, "at-shared"));
    EXPECT_EQ(requestsTo("/oauth/token").size(), 1u);
}

TEST_F(OpenAIProPlusAuthManagerTest, ACancelledCallerLeavesTheSharedRefreshToFinish) {
    storeSession(0);
    // The response stalls before its head until releaseStalls, so the refresh stays pending.
    issuer.enqueue(LoopbackResponse::json(200, tokenAnswer("at-late", "rt-2")).stallBeforeHead());
    std::stop_source stop;
    std::jthread caller(
        [&] { EXPECT_THROW(manager->validCredentials(stop.get_token()), CancellationError); });
    // Waiting until the request reaches the issuer makes sure the refresh has started before the
    // caller is cancelled.
    ASSERT_TRUE(issuer.waitForRequests(1));
    // Stopping ends only this caller's wait, with CancellationError; the refresh itself goes on.
    stop.request_stop();
    caller.join();
    issuer.releaseStalls();
    // The later call gets the token from the refresh started earlier, with no second request.
    EXPECT_EQ(manager->validCredentials({}).accessToken, "at-late");
    EXPECT_EQ(requestsTo("/oauth/token").size(), 1u);
}

TEST_F(OpenAIProPlusAuthManagerTest, RejectionsAreRecognisedFor400And401Only) {
    struct Case {
        int status;
        std::string body;
        std::optional<OpenAIProPlusRefreshTokenRejection> rejection;
        std::string description;
        std::string logLine;
    };
    // Only 400 and 401 with a known code count as a rejection of the refresh token; 403, 500 and
    // unknown codes are plain failures. The code is read from a text error or from an error
    // object's code, and the message from error.message or error_description.
    const std::vector<Case> cases = {
        {401, R"({"error":"invalid_grant"})", OpenAIProPlusRefreshTokenRejection::invalidGrant,
         "OpenAI rejected the stored refresh token (invalid_grant).",
         "ERROR OpenAI Pro/Plus token refresh failed with status 401 code=invalid_grant message=nil."},
        {400, R"({"error":{"code":"refresh_token_expired","message":"Gone."}})",
         OpenAIProPlusRefreshTokenRejection::expired,
         "OpenAI rejected the stored refresh token (refresh_token_expired).",
         "ERROR OpenAI Pro/Plus token refresh failed with status 400 code=refresh_token_expired "
         "message=Gone."},
        {403, R"({"error":"invalid_grant"})", std::nullopt,
         "OpenAI token refresh failed (HTTP 403, invalid_grant).",
         "ERROR OpenAI Pro/Plus token refresh failed with status 403 code=invalid_grant message=nil."},
        {500, "<html>oops</html>", std::nullopt, "OpenAI token refresh failed (HTTP 500).",
         "ERROR OpenAI Pro/Plus token refresh failed with status 500 code=nil message=nil."},
        {401, R"({"error":"unknown_code","error_description":"Nope."})", std::nullopt,
         "OpenAI token refresh failed (HTTP 401, unknown_code): Nope.",
         "ERROR OpenAI Pro/Plus token refresh failed with status 401 code=unknown_code message=Nope."},
    };
    // Expired one second ago and kept in the store through every case, so each case triggers a new
    // refresh.
    storeSession(-1);
    for (const auto& expected : cases) {
        logger.clear();
        issuer.enqueue(LoopbackResponse::json(expected.status, expected.body));
        auto failure = refreshFailure<OpenAIProPlusAuthError>();
        EXPECT_EQ(failure.rejection(), expected.rejection) << expected.body;
        EXPECT_EQ(failure.description(), expected.description);
        EXPECT_TRUE(logger.contains(expected.logLine)) << expected.logLine;
        ASSERT_TRUE(secretStoreSession()); // a failed refresh never deletes the session
        EXPECT_EQ(secretStoreSession()->refreshToken, "rt-old");
    }
    EXPECT_EQ(requestsTo("/oauth/token").size(), cases.size()); // each use tries again
}

TEST_F(OpenAIProPlusAuthManagerTest, UnreadableAnswersFailWithoutStoringAnything) {
    storeSession(-1);
    // A 200 reply whose body lacks the access token fails decoding; a reply that is not HTTP fails
    // in some other way.
    issuer.enqueue(LoopbackResponse::json(200, R"({"token":"no access token"})"));
    EXPECT_THROW(manager->validCredentials({}), JSONDecodingError);
    issuer.enqueue(LoopbackResponse::raw("not http at all\r\n\r\n"));
    EXPECT_ANY_THROW(manager->validCredentials({}));
    // Neither failure replaced the stored access token.
    EXPECT_EQ(secretStoreSession()->accessToken, "at-old");
}

TEST_F(OpenAIProPlusAuthManagerTest, WithoutAReadableSessionNothingIsAskedOfTheServer) {
    for (const char* stored : {"not json", R"({"refreshToken":"r","expiresAt":1})"}) {
        // Written as raw bytes under the session account, bypassing the manager's own save path;
        // the second text is JSON that lacks the other session fields.
        secrets.putRawBytes(signInTestService, openAIProPlusSessionAccount,
                            std::vector<std::uint8_t>(stored, stored + std::strlen(stored)));
        EXPECT_FALSE(manager->storedSession());
        EXPECT_FALSE(manager->connectionSummary());
        auto failure = refreshFailure<OpenAIProPlusAuthError>();
        EXPECT_EQ(failure.kind(), OpenAIProPlusAuthError::Kind::notConnected);
    }
    EXPECT_TRUE(issuer.requests().empty());
}

TEST_F(OpenAIProPlusAuthManagerTest, TheSummaryNamesTheAccountAndDisconnectForgetsIt) {
    // The summary prefers the email, then a non-empty account id, then the word Connected.
    storeSession(100, "r", std::nullopt, std::nullopt);
    EXPECT_EQ(manager->connectionSummary(), "Connected");
    storeSession(100, "r", "acct-7", "");
    EXPECT_EQ(manager->connectionSummary(), "acct-7");
    storeSession(100, "r", "acct-7", "me@example.com");
    EXPECT_EQ(manager->connectionSummary(), "me@example.com");
    manager->disconnect();
    EXPECT_FALSE(manager->hasStoredSession());
    EXPECT_FALSE(secretStoreSession());
    EXPECT_TRUE(logger.contains("INFO Disconnected OpenAI Pro/Plus session."));
}

// The server spends the old refresh token when it answers: a renewed session that can't be
// stored must still be used, or the next refresh would send a spent token.
TEST_F(OpenAIProPlusAuthManagerTest, ARenewedSessionThatCannotBeStoredIsKeptInMemory) {
    // Updates to the store fail, so the renewed session can only be held in memory.
    storeSession(-1);
    secrets.setFailure(Platform::InMemorySecretStore::Operation::update,
                       Platform::SecretStoreStatus::failure(5, "locked"));
    issuer.enqueue(LoopbackResponse::json(200, tokenAnswer("at-2", "rt-2", 10)));
    EXPECT_EQ(manager->validCredentials({}).accessToken, "at-2");
    EXPECT_TRUE(logger.contains("Failed to store the OpenAI Pro/Plus OAuth session"));
    // The store still holds the original refresh token.
    EXPECT_EQ(secretStoreSession()->refreshToken, "rt-old");

    // The second refresh must send rt-2 from the session held in memory, not rt-old from the
    // store.
    issuer.enqueue(LoopbackResponse::json(200, tokenAnswer("at-3", "rt-3", 3600)));
    EXPECT_EQ(manager->validCredentials({}).accessToken, "at-3"); // at-2 was due within 30 s
    EXPECT_EQ(formFields(requestsTo("/oauth/token").at(1).body).at("refresh_token"), "rt-2");

    secrets.setFailure(Platform::InMemorySecretStore::Operation::update, std::nullopt);
    // Moving the clock 3590 seconds ahead leaves 10 seconds on at-3, inside the margin, so another
    // refresh runs; its answer has no refresh token, so rt-3 is kept and now saved.
    now = now.load() + 3590;
    issuer.enqueue(LoopbackResponse::json(200, tokenAnswer("at-4", std::nullopt, 3600)));
    EXPECT_EQ(manager->validCredentials({}).accessToken, "at-4");
    EXPECT_EQ(secretStoreSession()->refreshToken, "rt-3"); // stored once the store works again
}

// Disconnect counts once the store removed the session: a refused removal leaves the stored
// session, and a renewal kept in memory, in use.
TEST_F(OpenAIProPlusAuthManagerTest, ADisconnectTheStoreRefusedLeavesTheSessionInUse) {
    using Operation = Platform::InMemorySecretStore::Operation;
    const auto locked = Platform::SecretStoreStatus::failure(5, "locked");
    storeSession(-1);
    secrets.setFailure(Operation::update, locked);
    issuer.enqueue(LoopbackResponse::json(200, tokenAnswer("at-2", "rt-2", 3600)));
    EXPECT_EQ(manager->validCredentials({}).accessToken, "at-2"); // kept in memory

    // Removal now fails, so disconnect returns false and both the stored session and the one in
    // memory remain.
    secrets.setFailure(Operation::remove, locked);
    EXPECT_FALSE(manager->disconnect());
    EXPECT_EQ(manager->validCredentials({}).accessToken, "at-2");
    EXPECT_EQ(secretStoreSession()->refreshToken, "rt-old");
    EXPECT_TRUE(logger.contains("The OpenAI Pro/Plus session was not removed"));
    EXPECT_FALSE(logger.contains("INFO Disconnected"));

    secrets.setFailure(Operation::remove, std::nullopt);
    // Once removal succeeds the session is gone from the store and from memory; the single token
    // request shows at-2 was served without another refresh.
    EXPECT_TRUE(manager->disconnect());
    EXPECT_FALSE(manager->hasStoredSession());
    EXPECT_FALSE(secretStoreSession());
    EXPECT_EQ(requestsTo("/oauth/token").size(), 1u);
}

// A refresh whose save the store did not take while a Disconnect removed the session meanwhile:
// the renewal is not kept in memory, so the account does not come back for the rest of the run.
TEST_F(OpenAIProPlusAuthManagerTest, ARenewalUnsavedAcrossADisconnectIsNotKept) {
    // The store refuses the renewed session, and the Disconnect runs while it answers.
    class OverlappedStore final : public OpenAIProPlusSessionStore {
    public:
        // Forwards read and remove to the wrapped store, but save always returns false after
        // running duringSave; std::exchange clears the hook so it runs at most once.
        explicit OverlappedStore(std::shared_ptr<OpenAIProPlusSessionStore> inner)
            : inner_(std::move(inner)) {}
        std::optional<std::string> read(AILogger& logger) override { return inner_->read(logger); }
        bool save(const std::string&, AILogger&) override {
            if (auto act = std::exchange(duringSave, nullptr)) {
                act();
            }
            return false;
        }
        bool remove(AILogger& logger) override { return inner_->remove(logger); }
        std::function<void()> duringSave;

    private:
        std::shared_ptr<OpenAIProPlusSessionStore> inner_;
    };
    // Wrapping the fixture's session store and rebuilding the manager makes the manager use the
    // wrapper.
    auto store = std::make_shared<OverlappedStore>(services.sessionStore);
    services.sessionStore = store;
    makeManager();
    storeSession(-1);
    bool disconnected = false;
    // The disconnect runs on another thread and is joined inside save, so it happens while the
    // refresh is still storing its result.
    store->duringSave = [&] { std::thread([&] { disconnected = manager->disconnect(); }).join(); };
    issuer.enqueue(LoopbackResponse::json(200, tokenAnswer("at-2", "rt-2", 3600)));
    // The caller still gets the renewed token for this call, but storedSession is empty
    // afterwards, so the renewal was not kept.
    EXPECT_EQ(manager->validCredentials({}).accessToken, "at-2");
    EXPECT_TRUE(disconnected);
    EXPECT_FALSE(manager->storedSession());
    EXPECT_FALSE(secretStoreSession());
}

TEST_F(OpenAIProPlusAuthManagerTest, AnIssuerThatIsNoHttpsAddressIsRefused) {
    // An issuer without https, without any scheme, with a query, or empty is refused before any
    // request is sent.
    for (std::string issuerURL :
         {"http://auth.example.com", "auth.example.com", "https://x.example/?a=1", ""}) {
        // configuration is a callable that returns the settings, and makeManager rebuilds the
        // manager so it reads the new issuer.
        services.configuration = [issuerURL] {
            OpenAIProPlusAuthConfiguration configuration;
            configuration.issuer = issuerURL;
            return configuration;
        };
        makeManager();
        storeSession(-1);
        EXPECT_THROW(manager->validCredentials({}), OpenAIProPlusConfigurationError) << issuerURL;
    }
    EXPECT_TRUE(issuer.requests().empty());
}

} // namespace
