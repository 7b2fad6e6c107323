// The browser sign-in: PKCE, the callback server on a free loopback port, a stand-in browser that
// follows the redirects, and the code exchange at a loopback issuer.
#include "DezodiduvOdar/AIClientError.h"
#include "DezodiduvOdar/Base64.h"
#include "DezodiduvOdar/KeychainCache.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusAuthError.h"
#include "DezodiduvOdar/SignIn/SignInTestSupport.h"
#include "DezodiduvOdar/URL.h"
#include "Platform/Browser/RecordingUrlOpener.h"
#include "Platform/Crypto/OpenSSLCrypto.h"
#include "Platform/Network/FakeTcpNetwork.h"

#include <cerrno>
#include <deque>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

using namespace DezodiduvOdar;
using namespace TestSupport;
using Json = nlohmann::json;

namespace {

// The exchange test compares this exact value with both the authorize query's client_id and the
// token form's client_id.
const std::string clientID = "app_EMoamEEZ73f0CkXaXp7hrann";

// Members used below but not declared here (issuer, services, manager, logger, now, secrets,
// makeManager, requestsTo, secretStoreSession) come from SignInFixture. This class adds a queue of
// token answers and browsers that follow redirects on their own threads.
class BrowserSignInTest : public ::testing::Test, protected SignInFixture {
protected:
    // The responder and opener are set before makeManager, because the manager takes its services
    // when it is made. Later tests follow the same order: they change services and then call
    // makeManager again.
    void SetUp() override {
        // The authorize page signs the user in at once and sends the browser back with a code.
        issuer.setResponder([answers = tokenAnswers](const RecordedRequest& request) {
            // Token requests take queued answers in FIFO order. An empty queue answers 500, so a
            // test that queued nothing sees an exchange failure instead of a hang.
            if (request.target == "/oauth/token") {
                std::lock_guard lock(answers->mutex);
                if (answers->queue.empty()) {
                    return LoopbackResponse(500);
                }
                LoopbackResponse answer = answers->queue.front();
                answers->queue.pop_front();
                return answer;
            }
            // Only an authorize target that carries a query gets the redirect; every other target
            // gets 404.
            if (!request.target.starts_with("/oauth/authorize?")) {
                return LoopbackResponse(404);
            }
            // Later duplicates overwrite earlier ones, and operator[] turns a missing redirect_uri
            // or state into an empty string.
            std::map<std::string, std::string> query;
            for (auto& [name, value] : queryItems(request.target)) {
                query[name] = value;
            }
            return LoopbackResponse(302).header("Location", query["redirect_uri"] + "?code=the-code&state=" +
                                                                percentEncodeQueryValue(query["state"]));
        });
        services.urlOpener = opener;
        makeManager();
    }

    // A browser still on its way ends before the issuer it visits and the transport it uses go.
    ~BrowserSignInTest() override {
        // The lock keeps the opener callback from adding a thread while the vector is cleared.
        // Destroying each jthread joins it.
        std::lock_guard lock(browsersMutex);
        browsers.clear();
    }

    // The token endpoint's answers, in order (the scripted queue would also answer the browser).
    void answerToken(LoopbackResponse answer) {
        // The lock is needed because the responder pops from this queue on issuer threads.
        std::lock_guard lock(tokenAnswers->mutex);
        tokenAnswers->queue.push_back(std::move(answer));
    }

    // Shared with the issuer's responder: its threads read it until the issuer stops, after the
    // members of this class are gone.
    struct TokenAnswers {
        std::mutex mutex;
        std::deque<LoopbackResponse> queue;
    };
    // The pointer is const so the responder's copy and this member always refer to the same queue.
    const std::shared_ptr<TokenAnswers> tokenAnswers = std::make_shared<TokenAnswers>();
    std::mutex browsersMutex;
    std::vector<std::jthread> browsers;
    // Each URL the manager opens starts a thread that follows its redirects, so
    // authorizeInteractive returns only after that thread reaches the callback server.
    std::shared_ptr<Platform::RecordingUrlOpener> opener =
        std::make_shared<Platform::RecordingUrlOpener>([this](const std::string& url) {
            // Like a browser: in its own time, not on the caller's thread.
            std::lock_guard lock(browsersMutex);
            // The URL is copied into the thread, which outlives this callback.
            browsers.emplace_back([url] {
                // An exception escaping a thread would end the process. Failures are swallowed
                // here and show instead in the manager's result.
                try {
                    followRedirects(url);
                } catch (const std::exception&) {
                }
            });
        });
};

TEST_F(BrowserSignInTest, ASignInStoresTheSessionOfTheExchangedCode) {
    // The access token carries the account id and the id token carries the email, so accountID
    // must come from the access token.
    answerToken(LoopbackResponse::json(
        200, tokenAnswer(makeJWT({{"chatgpt_account_id", "acct-access"}}), "rt-1", 7200,
                         makeJWT({{"email", "me@example.com"}, {"organizations", Json::array()}}))));

    // This call blocks while the browser thread goes start page, then authorize, then callback,
    // and the code is exchanged.
    auto session = manager->authorizeInteractive();

    EXPECT_EQ(session.refreshToken, "rt-1");
    EXPECT_EQ(session.accountID, "acct-access"); // the id token has none
    EXPECT_EQ(session.email, "me@example.com");
    // For example, expiresAt is the fixture clock's now plus the 7200 s expires_in passed to
    // tokenAnswer.
    EXPECT_DOUBLE_EQ(session.expiresAt, now.load() + 7200);
    EXPECT_EQ(secretStoreSession(), session);

    // The browser was sent to the start page, which carries no secret.
    ASSERT_EQ(opener->opened().size(), 1u);
    // The opened URL points at the local callback server, not the issuer, so the query with state
    // and challenge never passes through the opener.
    const std::string start = opener->opened()[0];
    EXPECT_TRUE(start.starts_with("http://localhost:")) << start;
    EXPECT_TRUE(start.ends_with("/auth/start")) << start;

    auto authorize = requestsTo("/oauth/authorize");
    ASSERT_TRUE(authorize.empty()); // the target carries the query
    // The authorize request is picked by prefix because its target includes the query.
    std::vector<RecordedRequest> authorizeRequests;
    for (const auto& request : issuer.requests()) {
        if (request.target.starts_with("/oauth/authorize?")) {
            authorizeRequests.push_back(request);
        }
    }
    ASSERT_EQ(authorizeRequests.size(), 1u);
    auto items = queryItems(authorizeRequests[0].target);
    // There are exactly ten parameters in a fixed order, and the checks below index them by
    // position.
    ASSERT_EQ(items.size(), 10u);
    std::vector<std::string> names;
    for (const auto& item : items) {
        names.push_back(item.first);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"response_type", "client_id", "redirect_uri", "scope",
                                               "code_challenge", "code_challenge_method",
                                               "id_token_add_organizations", "codex_cli_simplified_flow",
                                               "state", "originator"}));
    const std::string redirect =
        start.substr(0, start.size() - std::string("/auth/start").size()) + "/auth/callback";
    EXPECT_EQ(items[0].second, "code");
    EXPECT_EQ(items[1].second, clientID);
    EXPECT_EQ(items[2].second, redirect);
    EXPECT_EQ(items[3].second, "openid profile email offline_access");
    EXPECT_EQ(items[5].second, "S256");
    EXPECT_EQ(items[6].second, "true");
    EXPECT_EQ(items[7].second, "true");
    // Only the length of the state is fixed, because its value is random per sign-in.
    EXPECT_EQ(items[8].second.size(), 43u);
    EXPECT_EQ(items[9].second, "vellicor");

    auto exchange = requestsTo("/oauth/token");
    ASSERT_EQ(exchange.size(), 1u);
    EXPECT_EQ(exchange[0].header("Content-Type"), "application/x-www-form-urlencoded");
    auto form = formFields(exchange[0].body);
    EXPECT_EQ(form["grant_type"], "authorization_code");
    EXPECT_EQ(form["code"], "the-code");
    EXPECT_EQ(form["redirect_uri"], redirect);
    EXPECT_EQ(form["client_id"], clientID);
    // Recomputing the challenge from the verifier sent in the exchange must give the
    // code_challenge sent to authorize, which ties the two requests together.
    EXPECT_EQ(PKCECodes::fromVerifier(form["code_verifier"], Platform::OpenSSLCrypto::shared()).challenge,
              items[4].second);

    EXPECT_TRUE(logger.contains("INFO Starting OpenAI Pro/Plus browser authorization."));
    EXPECT_TRUE(logger.contains("INFO Stored OpenAI Pro/Plus OAuth session."));
    // No log line may contain the state, the code or the verifier.
    for (const auto& line : logger.lines()) {
        for (const auto& secret : {items[8].second, std::string("the-code"), form["code_verifier"]}) {
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
    }
}

TEST_F(BrowserSignInTest, ASecondSignInIsRefusedWhileOneRunsAndAllowedAfterIt) {
    // This opener only records the URL, so the first sign-in waits for a callback that never
    // comes.
    auto idle = std::make_shared<Platform::RecordingUrlOpener>(); // a browser that never comes back
    services.urlOpener = idle;
    makeManager();
    std::stop_source stop;
    // The stop token lets the test end the first sign-in, which has no browser to finish it.
    auto first =
        std::async(std::launch::async, [&] { return manager->authorizeInteractive({}, stop.get_token()); });
    // Polling here until the URL is opened ensures the first sign-in has started before the second
    // one tries.
    while (idle->opened().empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    try {
        manager->authorizeInteractive();
        ADD_FAILURE() << "expected alreadyAuthorizing";
    } catch (const OpenAIProPlusAuthError& error) {
        EXPECT_EQ(error.kind(), OpenAIProPlusAuthError::Kind::alreadyAuthorizing);
    }
    // The refused second attempt must not have ended the first.
    EXPECT_EQ(first.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    stop.request_stop();
    EXPECT_THROW(first.get(), CancellationError);

    // A fresh manager is made with the redirect-following opener, and a sign-in through it then
    // succeeds.
    services.urlOpener = opener;
    makeManager();
    answerToken(LoopbackResponse::json(200, tokenAnswer("at", "rt")));
    EXPECT_EQ(manager->authorizeInteractive().accessToken, "at");
}

TEST_F(BrowserSignInTest, ExchangeFailuresStoreNothing) {
    // A 400 from the token endpoint becomes an auth error whose message carries the status.
    answerToken(LoopbackResponse::json(400, R"({"error":"invalid_grant"})"));
    try {
        manager->authorizeInteractive();
        ADD_FAILURE() << "expected a failure";
    } catch (const OpenAIProPlusAuthError& error) {
        EXPECT_EQ(error.description(), "OpenAI token exchange failed (400).");
    }
    EXPECT_TRUE(logger.contains("ERROR OpenAI Pro/Plus token exchange failed with status 400."));

    // A 200 answer with an empty refresh token is rejected as an invalid response.
    answerToken(LoopbackResponse::json(200, tokenAnswer("at", "")));
    try {
        manager->authorizeInteractive();
        ADD_FAILURE() << "expected a failure";
    } catch (const AIClientError& error) {
        EXPECT_EQ(error.kind(), AIClientError::Kind::invalidResponse);
    }
    EXPECT_TRUE(
        logger.contains("ERROR OpenAI Pro/Plus authorization response did not include a refresh token."));
    // Neither failure leaves a session in the secret store.
    EXPECT_FALSE(secretStoreSession());
}

// A session the secret store refused (a locked keyring, its unlock prompt dismissed) is no
// connection: the sign-in ends with an error that says so, and nothing reads as connected, also
// through the key cache the application uses. The log never holds a token.
TEST_F(BrowserSignInTest, ASessionTheStoreRefusedEndsTheSignInWithAnError) {
    // Both update and add fail, so the session cannot be written whichever of the two the store
    // uses.
    const auto locked =
        Platform::SecretStoreStatus::failure(2, "Cannot create an item in a locked collection");
    secrets.setFailure(Platform::InMemorySecretStore::Operation::update, locked);
    secrets.setFailure(Platform::InMemorySecretStore::Operation::add, locked);
    auto cache = std::make_shared<KeychainCache>(signInTestService, secrets, [] { return true; });
    // The same expectations are checked through the session store and through the key cache built
    // on the same failing secrets.
    const std::vector<std::pair<const char*, std::shared_ptr<OpenAIProPlusSessionStore>>> stores = {
        {"the secret store", services.sessionStore},
        {"the key cache", std::make_shared<KeychainCacheSessionStore>(cache)},
    };
    for (const auto& [what, store] : stores) {
        SCOPED_TRACE(what);
        // Each pass rebuilds the manager so that it uses this store.
        services.sessionStore = store;
        makeManager();
        answerToken(LoopbackResponse::json(200, tokenAnswer("at-unsaved", "rt-unsaved")));
        try {
            manager->authorizeInteractive();
            ADD_FAILURE() << "expected a failure";
        } catch (const OpenAIProPlusAuthError& error) {
            EXPECT_EQ(error.kind(), OpenAIProPlusAuthError::Kind::sessionNotSaved);
            EXPECT_EQ(error.description(),
                      "The OpenAI Pro/Plus session could not be saved; the secret store may be locked.");
        }
        // No stored session and no connection summary, so nothing reports itself as connected.
        EXPECT_EQ(manager->storedSession(), std::nullopt);
        EXPECT_EQ(manager->connectionSummary(), std::nullopt);
        EXPECT_FALSE(secretStoreSession());
    }
    // The failure log names the account key, while the two tokens must not appear.
    EXPECT_TRUE(logger.contains("account=openai_pro_plus_oauth_session"))
        << testing::PrintToString(logger.lines());
    EXPECT_FALSE(logger.contains("at-unsaved"));
    EXPECT_FALSE(logger.contains("rt-unsaved"));
}

TEST_F(BrowserSignInTest, ATakenPortLeadsToTheDeviceCodeAndOtherListenFailuresEndTheSignIn) {
    // The fake network lets the test fail the next listen call with a chosen errno.
    Platform::FakeTcpNetwork network;
    auto recorder = std::make_shared<Platform::RecordingUrlOpener>();
    services.urlOpener = recorder;
    services.network = &network;
    // A fixed port is set so the fallback messages can name it.
    services.port = 1455;
    // This sleep returns at once and reports no stop, so device polling goes on without real
    // waiting.
    services.sleep = [](std::chrono::nanoseconds, std::stop_token) { return true; };
    makeManager();

    // EACCES is not "port in use", so the sign-in ends with TcpListenError before any issuer
    // request.
    network.failNextListen(EACCES);
    EXPECT_THROW(manager->authorizeInteractive(), Platform::TcpListenError);
    EXPECT_TRUE(issuer.requests().empty());

    // EADDRINUSE switches to the device code. The three queued answers serve the user code, the
    // approval poll and the token exchange, in that order.
    network.failNextListen(EADDRINUSE);
    issuer.enqueue(
        LoopbackResponse::json(200, R"({"device_auth_id":"d","user_code":"WXYZ-0000","interval":"1"})"));
    issuer.enqueue(LoopbackResponse::json(200, R"({"authorization_code":"c","code_verifier":"v"})"));
    issuer.enqueue(LoopbackResponse::json(200, tokenAnswer("at-device", "rt-device")));
    std::vector<std::string> progress;
    // The progress handler gets the fallback notice first and then the user code.
    auto session = manager->authorizeInteractive([&](const std::string& text) { progress.push_back(text); });
    EXPECT_EQ(session.accessToken, "at-device");
    EXPECT_EQ(progress, (std::vector<std::string>{
                            "Port 1455 is in use by another app. Falling back to device login\u2026",
                            "OpenAI device login code: WXYZ-0000"}));
    EXPECT_TRUE(
        logger.contains("INFO Port 1455 is already in use. Falling back to OpenAI device authorization."));
    // Only the issuer's device page is opened; no start page is opened.
    EXPECT_EQ(recorder->opened(), std::vector<std::string>{issuer.url("/codex/device")});
}

} // namespace
