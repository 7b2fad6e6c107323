// The account session kept through the process's key cache, as the application keeps it.
#include "DezodiduvOdar/SignIn/OpenAIProPlusSessionStore.h"

#include "DezodiduvOdar/KeychainCache.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusAuthError.h"
#include "DezodiduvOdar/SignIn/SignInTestSupport.h"
#include "Support/StoredSecrets.h"

#include <atomic>
#include <gtest/gtest.h>

using namespace DezodiduvOdar;
using namespace TestSupport;

namespace {

class CachedSessionTest : public ::testing::Test, protected SignInFixture {
protected:
    CachedSessionTest() {
        services.sessionStore = std::make_shared<KeychainCacheSessionStore>(cache);
        makeManager();
    }

    void putSession(const std::string& accessToken, const std::string& email) {
        putSecret(secrets, signInTestService, openAIProPlusSessionAccount,
                  OpenAIProPlusAuthSession{"rt", accessToken, now.load() + 3600, "acct", email}.encoded());
    }

    bool notConnected() {
        try {
            manager->validCredentials({});
        } catch (const OpenAIProPlusAuthError& error) {
            return error.kind() == OpenAIProPlusAuthError::Kind::notConnected;
        }
        return false;
    }

    std::atomic<bool> guiThread{false};
    std::shared_ptr<KeychainCache> cache =
        std::make_shared<KeychainCache>(signInTestService, secrets, [this] { return !guiThread.load(); });
};

// Another program (a second sign-in elsewhere, secret-tool) replaces or clears the session item
// while the agent runs: the next request's credentials come from what the store holds now, and
// the GUI thread's summary from memory, which that read brought up to date.
TEST_F(CachedSessionTest, ASessionReplacedOrClearedByAnotherProgramIsWhatTheNextRequestGets) {
    putSession("at-first", "first@example.com");
    EXPECT_EQ(manager->validCredentials({}).accessToken, "at-first");

    putSession("at-second", "second@example.com");
    guiThread = true;
    EXPECT_EQ(manager->connectionSummary(), "first@example.com") << "the GUI thread never waits";
    guiThread = false;
    EXPECT_EQ(manager->validCredentials({}).accessToken, "at-second");
    guiThread = true;
    EXPECT_EQ(manager->connectionSummary(), "second@example.com");

    guiThread = false;
    secrets.remove(signInTestService, openAIProPlusSessionAccount);
    EXPECT_TRUE(notConnected());
    guiThread = true;
    EXPECT_EQ(manager->storedSession(), std::nullopt);
    EXPECT_TRUE(issuer.requests().empty()) << "fresh sessions need no refresh";
}

} // namespace
