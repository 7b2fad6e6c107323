#include "DezodiduvOdar/KeychainStore.h"
#include "DezodiduvOdar/Uuid.h"
#include "Platform/Secrets/LibsecretSecretStore.h"
#include "Support/RecordingLogger.h"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace DezodiduvOdar;

namespace {

// Runs against the session's real Secret Service (gnome-keyring in the test desktop).
TEST(SecretServiceDesktopTest, StoresReplacesReadsAndDeletesRealItems) {
    TestSupport::RecordingLogger logger;
    const std::string service = "com.vellicor.Vellicor.test." + Uuid::generate().lowercaseString();
    KeychainStore store(service, logger);
    KeychainStore otherService(service + ".other", logger);

    EXPECT_EQ(store.read("openai_api_key"), std::nullopt);
    store.save("openai_api_key", "sk-first \xF0\x9F\x94\x91");
    EXPECT_EQ(store.read("openai_api_key"), "sk-first \xF0\x9F\x94\x91");
    store.save("openai_api_key", "sk-second");
    EXPECT_EQ(store.read("openai_api_key"), "sk-second");
    EXPECT_EQ(otherService.read("openai_api_key"), std::nullopt);
    store.save("empty", "");
    EXPECT_EQ(store.read("empty"), "");
    store.remove("openai_api_key");
    store.remove("empty");
    store.remove("never_saved");
    EXPECT_EQ(store.read("openai_api_key"), std::nullopt);
    EXPECT_TRUE(logger.lines().empty()) << logger.lines().front();
}

// Items are found by service and account alone, so a key stored with the desktop's own tools
// (secret-tool, a keyring manager) is read too.
TEST(SecretServiceDesktopTest, ReadsItemsStoredByOtherTools) {
    TestSupport::RecordingLogger logger;
    const std::string service = "com.vellicor.Vellicor.test." + Uuid::generate().lowercaseString();
    const std::string command = "printf 'sk-from-secret-tool' | secret-tool store --label=test service " +
                                service + " account openai_api_key";
    ASSERT_EQ(std::system(command.c_str()), 0);
    KeychainStore store(service, logger);
    EXPECT_EQ(store.read("openai_api_key"), "sk-from-secret-tool");
    store.save("openai_api_key", "sk-replaced");
    EXPECT_EQ(store.read("openai_api_key"), "sk-replaced");
    store.remove("openai_api_key");
    EXPECT_EQ(store.read("openai_api_key"), std::nullopt);
}

// Without a reachable Secret Service a read answers none and is logged; nothing falls back to
// a plain file. The child process gets a session bus address that leads nowhere.
TEST(SecretServiceDesktopTest, MissingServiceReadsAsNoneAndIsLogged) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vellicor-bus", 1);
            TestSupport::RecordingLogger logger;
            KeychainStore store("com.vellicor.Vellicor.test", logger);
            store.save("openai_api_key", "sk-never-stored");
            bool none = !store.read("openai_api_key").has_value();
            bool logged = logger.contains("Keychain read failed for service=com.vellicor.Vellicor.test "
                                          "account=openai_api_key: ");
            bool secretKept = logger.contains("sk-never-stored");
            std::exit(none && logged && !secretKept ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
