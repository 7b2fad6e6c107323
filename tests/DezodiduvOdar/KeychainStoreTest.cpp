/*
 * Exercises KeychainStore, a per-service text store over a platform secret store, using an
 * in-memory secret store and a recording logger. All stores in a test share one secret store, so a
 * second KeychainStore with another service name shows that services are kept apart. Failures are
 * armed per operation with setFailure and must be cleared after each case. The tests check both
 * the returned values and the exact log lines, including that no secret text ever reaches the log.
 */
#include "DezodiduvOdar/KeychainStore.h"

#include "Platform/Secrets/InMemorySecretStore.h"
#include "Support/RecordingLogger.h"

#include <gtest/gtest.h>

using namespace DezodiduvOdar;
using Platform::InMemorySecretStore;
using Platform::SecretStoreStatus;

namespace {

// Members are declared in this order so the secret store and logger are built before the
// KeychainStore that takes references to them.
struct KeychainFixture : testing::Test {
    InMemorySecretStore secrets;
    TestSupport::RecordingLogger logger;
    KeychainStore store{"com.vellicor.Vellicor", logger, secrets};
};

// One test covers the whole round trip so the last check can assert that none of the successful or
// no-op steps wrote a log line, including removing an account that was never saved.
TEST_F(KeychainFixture, SavesReplacesReadsAndDeletesWithoutLogging) {
    EXPECT_EQ(store.read("openai_api_key"), std::nullopt);
    store.save("openai_api_key", "sk-first");
    store.save("openai_api_key", "sk-second");
    EXPECT_EQ(store.read("openai_api_key"), "sk-second");
    EXPECT_EQ(secrets.itemCount(), 1u) << "the second save updates";
    store.save("empty", "");
    EXPECT_EQ(store.read("empty"), "") << "an empty text is stored; callers judge blank as missing";
    store.remove("openai_api_key");
    store.remove("never_saved");
    EXPECT_EQ(store.read("openai_api_key"), std::nullopt);
    // Same secret store but a different service name: items are keyed by service and account
    // together.
    KeychainStore other{"other.service", logger, secrets};
    EXPECT_EQ(other.read("empty"), std::nullopt) << "services do not see each other's items";
    EXPECT_TRUE(logger.lines().empty());
}

// Two kinds of unreadable item are told apart: bytes that do not decode return none without a log,
// while an item with no data at all is logged as an error.
TEST_F(KeychainFixture, UnreadableItemsReadAsNone) {
    secrets.putRawBytes("com.vellicor.Vellicor", "binary", {0xff, 0xfe, 0x41});
    EXPECT_EQ(store.read("binary"), std::nullopt);
    EXPECT_TRUE(logger.lines().empty()) << "bytes that are not UTF-8 give none silently";

    secrets.putItemWithoutData("com.vellicor.Vellicor", "nodata");
    EXPECT_EQ(store.read("nodata"), std::nullopt);
    EXPECT_EQ(logger.lines(), std::vector<std::string>{"ERROR Keychain read returned non-data item for "
                                                       "service=com.vellicor.Vellicor account=nodata."});
}

TEST_F(KeychainFixture, FailuresAreLoggedWithOperationAndStatusButNeverTheValue) {
    using Op = InMemorySecretStore::Operation;
    auto locked = SecretStoreStatus::failure(2, "Cannot unlock the collection");
    struct Case {
        Op failing;
        std::function<void()> action;
        std::string line;
    };
    // Saved before any failure is armed, so the read, update and delete cases find an existing
    // item while "absent" still has to be added; this is how each save is steered to its add or
    // its update path.
    store.save("present", "sk-secret-value");
    const std::vector<Case> cases = {
        {Op::read, [&] { EXPECT_EQ(store.read("present"), std::nullopt); },
         "ERROR Keychain read failed for service=com.vellicor.Vellicor account=present: 2 (Cannot unlock the "
         "collection)."},
        {Op::update, [&] { store.save("present", "sk-secret-value-2"); },
         "ERROR Keychain update failed for service=com.vellicor.Vellicor account=present: 2 (Cannot unlock "
         "the "
         "collection)."},
        {Op::add, [&] { store.save("absent", "sk-secret-value-3"); },
         "ERROR Keychain add failed for service=com.vellicor.Vellicor account=absent: 2 (Cannot unlock the "
         "collection)."},
        {Op::remove, [&] { store.remove("present"); },
         "ERROR Keychain delete failed for service=com.vellicor.Vellicor account=present: 2 (Cannot unlock "
         "the "
         "collection)."},
    };
    // Each case logs into its own fresh logger, so its expected vector holds exactly one line.
    // Assigning to store makes the lambdas, which capture store by reference, use that case's
    // logger.
    for (const auto& testCase : cases) {
        TestSupport::RecordingLogger caseLogger;
        KeychainStore caseStore{"com.vellicor.Vellicor", caseLogger, secrets};
        store = caseStore;
        secrets.setFailure(testCase.failing, locked);
        testCase.action();
        // Disarming right after the action keeps one case's failure from reaching the next case,
        // which uses the same secret store.
        secrets.setFailure(testCase.failing, std::nullopt);
        EXPECT_EQ(caseLogger.lines(), std::vector<std::string>{testCase.line});
        for (const auto& line : caseLogger.lines()) {
            // Every line is searched for the prefix shared by all three secret values, so a leak
            // of any of them fails.
            EXPECT_EQ(line.find("sk-secret"), std::string::npos);
        }
    }
    // Read as raw bytes straight from the secret store, bypassing KeychainStore, and compared with
    // the first value saved, so the failing update's new value did not land.
    EXPECT_EQ(secrets.read("com.vellicor.Vellicor", "present").data,
              std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{
                  's', 'k', '-', 's', 'e', 'c', 'r', 'e', 't', '-', 'v', 'a', 'l', 'u', 'e'}))
        << "a failed update or delete leaves the value";

    // A status of -1 with an empty message is logged with "Unknown error" in place of the message;
    // this is a separate store on the same secret store.
    secrets.setFailure(Op::remove, SecretStoreStatus::failure(-1, ""));
    TestSupport::RecordingLogger unknownLogger;
    KeychainStore unknown{"s", unknownLogger, secrets};
    unknown.remove("a");
    EXPECT_EQ(unknownLogger.lines(),
              std::vector<std::string>{
                  "ERROR Keychain delete failed for service=s account=a: -1 (Unknown error)."});
}

} // namespace
