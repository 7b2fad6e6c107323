// The account sign-in end to end on the test desktop: the callback server on port 1455, a
// stand-in browser that follows the fake issuer's redirects, the session in the real Secret
// Service, and then a panel request of the account provider with that session's token.
#include "DezodiduvOdar/AIClient.h"
#include "DezodiduvOdar/AIProviderRegistry.h"
#include "DezodiduvOdar/SharedModelCatalogStore.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusAuthManager.h"
#include "DezodiduvOdar/SignIn/SignInTestSupport.h"
#include "DezodiduvOdar/URL.h"
#include "DezodiduvOdar/Uuid.h"
#include "Platform/Browser/RecordingUrlOpener.h"
#include "Platform/Secrets/LibsecretSecretStore.h"
#include "Support/AdapterTestSupport.h"
#include "Support/TestEnvironment.h"
#include "Vellicor/CommandBar/AppStateHarness.h"

#include <gtest/gtest.h>
#include <thread>

using namespace DezodiduvOdar;
using namespace TestSupport;
using Json = nlohmann::json;

namespace {

// Each test gets a keychain cache over the real Secret Service, under a service name made unique
// by a UUID so runs never see each other's sessions, and a sign-in manager aimed at the local
// issuer server.
class AccountSignInDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        IssuerCodes codes;
        // An access token whose claim carries the account id acct-e2e, refresh token rt-e2e, a
        // 3600 s lifetime and an id token with the email; the tests expect these back in the
        // session.
        codes.tokenAnswer =
            tokenAnswer(makeJWT({{"https://api.openai.com/auth", {{"chatgpt_account_id", "acct-e2e"}}}}),
                        "rt-e2e", 3600, makeJWT({{"email", "e2e@example.com"}}));
        // codes is copied into the responder, so it stays valid after SetUp returns.
        issuer.setResponder([codes](const RecordedRequest& request) { return issuerAnswer(request, codes); });
        keychain = std::make_shared<KeychainCache>(service, Platform::LibsecretSecretStore::shared(),
                                                   [] { return true; });
        OpenAIProPlusAuthManager::Services services;
        services.sessionStore = std::make_shared<KeychainCacheSessionStore>(keychain);
        services.urlOpener = std::make_shared<Platform::RecordingUrlOpener>([](const std::string& url) {
            // Follows the issuer's redirects on a detached thread, as a browser would, so opening
            // the URL returns while authorizeInteractive waits for the callback; an exception
            // there is dropped so it cannot end the process.
            std::thread([url] {
                try {
                    followRedirects(url);
                } catch (const std::exception&) {
                }
            }).detach();
        });
        // The issuer's base URL is captured by value once and put in every configuration handed
        // out.
        services.configuration = [url = issuer.url("")] {
            OpenAIProPlusAuthConfiguration configuration;
            configuration.issuer = url;
            return configuration;
        };
        manager = OpenAIProPlusAuthManager::create(std::move(services), logger);
    }

    void TearDown() override {
        // Undoes the process-wide state a test may have changed: the provider's credential source,
        // the stored session and the model catalog, so later tests start from the shipped catalog.
        OpenAIProPlusProviderRuntime::setCredentialProvider(nullptr);
        Platform::LibsecretSecretStore::shared().remove(service, openAIProPlusSessionAccount);
        SharedModelCatalogStore::shared().configure(shippedCatalogPath());
    }

    std::optional<OpenAIProPlusAuthSession> secretServiceSession() {
        // Waits for the cache's queued writes, so the read sees what the sign-in stored.
        keychain->waitUntilIdle(std::chrono::seconds(10));
        auto stored = Platform::LibsecretSecretStore::shared().read(service, openAIProPlusSessionAccount);
        if (!stored.data) {
            return std::nullopt;
        }
        return OpenAIProPlusAuthSession::decode(std::string(stored.data->begin(), stored.data->end()));
    }

    const std::string service = "com.vellicor.Vellicor.signin-test." + Uuid::generate().lowercaseString();
    LoopbackServer issuer;
    RecordingLogger logger;
    std::shared_ptr<KeychainCache> keychain;
    std::shared_ptr<OpenAIProPlusAuthManager> manager;
};

TEST_F(AccountSignInDesktopTest, ABrowserSignInLetsTheAccountProviderAnswerAPanelRequest) {
    auto session = manager->authorizeInteractive();
    EXPECT_EQ(session.email, "e2e@example.com");
    EXPECT_EQ(secretServiceSession(), session);

    AppStateHarness harness(false); // before the catalog: it configures the shipped one
    LoopbackServer api;
    Json providers = Json::array();
    // Each built-in provider gets its own path on the local API server, for instance
    // /openai-pro-plus/endpoint, and one model, so a request's target shows which provider sent
    // it.
    for (const auto& provider : AIProviderRegistry::builtInProviders()) {
        providers.push_back({{"id", provider->id()},
                             {"endpoint", api.url("/" + provider->id() + "/endpoint")},
                             {"apiKeyDocsURL", "https://example.com/keys"},
                             {"defaultModel", "plain"},
                             {"models", Json::array({{{"id", "plain"}}})}});
    }
    TemporaryDirectory directory;
    SharedModelCatalogStore::shared().configure(
        directory.write("model-catalog.json", Json({{"providers", providers}}).dump()));
    OpenAIProPlusProviderRuntime::setCredentialProvider(manager);
    // Only one recorded streamed answer is queued, so a second request would find none.
    api.enqueue(LoopbackResponse::eventStream(providerFixture("openai-responses-stream-text.txt"), 128));

    harness.settings.defaults->setString(Vellicor::SettingsKeys::currentProvider, "openai-pro-plus");
    auto settings = harness.settings.services();
    // The harness's settings get the signed-in keychain and the manager as session source, so the
    // request uses the session from the sign-in.
    settings.keychain = keychain;
    settings.openAIProPlusAuth = manager;
    auto dependencies = harness.dependencies();
    dependencies.settingsStore = Vellicor::SettingsStore(settings);
    RecordingLogger clientLogger;
    dependencies.sendRequest =
        Vellicor::AppState::clientRequestSender(std::make_shared<AIClient>(clientLogger));
    harness.makeState(std::move(dependencies));

    harness.openWithSelection(textContext("a sentence to improve"));
    harness.type("improve");
    harness.state->submit(Vellicor::SubmitAction::showOutput);
    // The checks below need the streamed answer to have been read in full.
    ASSERT_TRUE(harness.waitUntilIdle());

    EXPECT_EQ(harness.state->statusMessage(), "");
    EXPECT_FALSE(harness.state->responseText().isEmpty());
    auto requests = api.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/openai-pro-plus/endpoint");
    // The bearer token must be the session's access token, and the account header must carry the
    // id from the token's claim.
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + session.accessToken);
    EXPECT_EQ(requests[0].header("chatgpt-account-id"), "acct-e2e");
}

TEST_F(AccountSignInDesktopTest, APortHeldByAnotherProgramLeadsToTheDeviceCode) {
    // With the callback port held, the interactive sign-in cannot listen there and falls back to
    // device authorization.
    auto holder = std::make_unique<HeldPort>(OpenAIProPlusAuthManager::callbackPort);
    ASSERT_TRUE(holder->held());

    std::vector<std::string> progress;
    auto session = manager->authorizeInteractive([&](const std::string& text) { progress.push_back(text); });
    // The port is let go only after the sign-in has returned.
    holder.reset();

    EXPECT_EQ(session.accountID, "acct-e2e");
    EXPECT_EQ(secretServiceSession(), session);
    // Two progress messages are expected, the second carrying the device code the issuer answered.
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[1], "OpenAI device login code: CODE-1455");
    EXPECT_TRUE(
        logger.contains("INFO Port 1455 is already in use. Falling back to OpenAI device authorization."));
}

} // namespace
