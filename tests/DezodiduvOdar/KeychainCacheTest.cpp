#include "DezodiduvOdar/KeychainCache.h"

#include "Support/GatedSecretStore.h"
#include "Support/RecordingLogger.h"
#include "Support/ReturnsWithin.h"
#include "Support/StoredSecrets.h"
#include "Support/TestEnvironment.h"

#include <atomic>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <ostream>
#include <source_location>
#include <thread>
#include <utility>
#include <vector>

namespace DezodiduvOdar {

void PrintTo(KeychainCache::WriteOutcome outcome, std::ostream* stream) {
    constexpr const char* names[] = {"taken", "refused", "replaced", "unanswered"};
    *stream << names[static_cast<int>(outcome)];
}

} // namespace DezodiduvOdar

using namespace DezodiduvOdar;
using namespace std::chrono;
using Platform::InMemorySecretStore;
using Platform::SecretStoreStatus;

namespace {

const std::string service = "com.vellicor.Vellicor";

std::optional<std::string> storedText(InMemorySecretStore& store, const std::string& account) {
    return TestSupport::storedSecret(store, service, account);
}

void put(InMemorySecretStore& store, const std::string& account, const std::string& value) {
    TestSupport::putSecret(store, service, account, value);
}

// What one read answered, and whether it told its thread that the store was silent.
struct Told {
    std::optional<std::string> value;
    bool silent = false;
};

// A read that must come back at once, or within the cache's own wait: bounded, so that one
// that hangs fails the test instead of the suite.
Told quickRead(KeychainCache& cache, const std::string& account,
               std::source_location where = std::source_location::current()) {
    return TestSupport::returnsWithin(
        seconds(30),
        [&] {
            KeychainCache::SilenceWatch silence;
            auto value = cache.read(account);
            return Told{std::move(value), silence.heard()};
        },
        where);
}

class KeychainCacheTest : public testing::Test {
protected:
    KeychainCache::Options options() {
        KeychainCache::Options options;
        options.now = clock();
        options.afterWrite = [this](const std::string&) {
            if (auto act = std::exchange(rightAfterWrite, nullptr)) {
                act();
            }
        };
        options.readerWaits = [this](const std::string&) { ++waitingReaders; };
        return options;
    }

    // The steady clock, moved on by the test.
    std::function<steady_clock::time_point()> clock() {
        return [this] { return steady_clock::now() + skew.load(); };
    }

    // The store takes the next read and never answers it, for longer than the cache waits: a
    // keyring whose unlock prompt waits for a user who is away.
    void hangTheStore(milliseconds answerWait = KeychainCache::storeAnswerWait) {
        secrets.close();
        guiThread = true;
        quickRead(cache, "unanswered_account"); // nothing in memory: asks the store
        guiThread = false;
        ASSERT_TRUE(secrets.waitForBlockedRead(seconds(10)));
        skew = skew.load() + answerWait;
    }

    TestSupport::GatedSecretStore secrets;
    std::atomic<bool> guiThread{false};
    TestSupport::RecordingLogger log;
    std::atomic<steady_clock::duration> skew{steady_clock::duration::zero()};
    // Once, on the writer's thread, as soon as memory shows a save or remove.
    std::function<void()> rightAfterWrite;
    // Reads that have joined a load on its way and wait for its answer.
    std::atomic<int> waitingReaders{0};
    KeychainCache cache{service, secrets, [this] { return !guiThread.load(); }, log, options()};
};

TEST_F(KeychainCacheTest, TheGuiThreadIsAnsweredAtOnceWhileTheStoreHangs) {
    put(secrets.items(), "openai_api_key", "sk-o");
    secrets.close();
    cache.preload({"openai_api_key", "anthropic_api_key"});
    ASSERT_TRUE(secrets.waitForBlockedRead(seconds(10)));

    guiThread = true;
    EXPECT_EQ(quickRead(cache, "openai_api_key").value, std::nullopt)
        << "not loaded yet: absent, without waiting";
    // A write counts once the store took it; until then the GUI thread is told so, at once.
    cache.save("anthropic_api_key", "sk-new");
    EXPECT_EQ(quickRead(cache, "anthropic_api_key").value, std::nullopt);
    EXPECT_EQ(cache.lastWrite("anthropic_api_key").state, KeychainCache::WriteState::pending);

    secrets.open();
    ASSERT_TRUE(cache.waitUntilIdle(seconds(10)));
    EXPECT_EQ(cache.read("openai_api_key"), "sk-o");
    EXPECT_EQ(cache.read("anthropic_api_key"), "sk-new") << "the load must not undo the newer write";
    EXPECT_EQ(storedText(secrets.items(), "anthropic_api_key"), "sk-new");
}

TEST_F(KeychainCacheTest, AWorkerWaitsForTheFirstLoad) {
    put(secrets.items(), "openai_api_key", "sk-o");
    secrets.close();
    cache.preload({"openai_api_key"});
    ASSERT_TRUE(secrets.waitForBlockedRead(seconds(10)));
    auto worker = std::async(std::launch::async, [this] { return cache.read("openai_api_key"); });
    ASSERT_TRUE(TestSupport::eventually([&] { return waitingReaders == 1; })) << "the read did not wait";
    EXPECT_EQ(worker.wait_for(milliseconds(0)), std::future_status::timeout);
    secrets.open();
    EXPECT_EQ(worker.get(), "sk-o");
    EXPECT_EQ(secrets.readCount(), 1) << "one load serves every reader";
}

// A Secret Service that never answers (or an unlock prompt nobody answers) holds a waiting
// reader only for a while: with nothing known it gets none and the log says why; the load goes
// on, and its answer serves a later read.
TEST_F(KeychainCacheTest, AWorkerStopsWaitingForAStoreThatHangs) {
    put(secrets.items(), "openai_api_key", "sk-hung");
    hangTheStore();
    const Told hung = quickRead(cache, "openai_api_key");
    EXPECT_EQ(hung.value, std::nullopt);
    EXPECT_TRUE(hung.silent);
    EXPECT_FALSE(cache.isKnown("openai_api_key"));
    EXPECT_TRUE(log.contains("ERROR Keychain did not answer for service=com.vellicor.Vellicor "
                             "account=openai_api_key within 5000 ms; no value is known yet."))
        << testing::PrintToString(log.lines());

    secrets.open();
    ASSERT_TRUE(cache.waitUntilIdle(seconds(10)));
    guiThread = true;
    EXPECT_EQ(cache.read("openai_api_key"), "sk-hung");
    EXPECT_EQ(secrets.readCount(), 2) << "one load for each account";
    EXPECT_FALSE(log.contains("sk-hung"));

    // A reader already waiting when the call's time runs out stops then.
    KeychainCache::Options brief = options();
    brief.answerWait = milliseconds(20);
    KeychainCache quick{service, secrets, [] { return true; }, log, brief};
    secrets.close();
    const Told brieflyHung = quickRead(quick, "google_api_key");
    EXPECT_EQ(brieflyHung.value, std::nullopt);
    EXPECT_TRUE(brieflyHung.silent);
    secrets.open();
    ASSERT_TRUE(quick.waitUntilIdle(seconds(10)));
}

TEST_F(KeychainCacheTest, AFailedLoadOrAMissingItemIsAskedAgain) {
    put(secrets.items(), "xai_api_key", "xk");
    secrets.items().setFailure(InMemorySecretStore::Operation::read, SecretStoreStatus::failure(2, "locked"));
    EXPECT_EQ(cache.read("xai_api_key"), std::nullopt);
    EXPECT_FALSE(cache.isKnown("xai_api_key"));
    EXPECT_EQ(cache.read("xai_api_key"), std::nullopt);
    EXPECT_EQ(cache.read("google_api_key"), std::nullopt);
    // One line for a store that keeps failing for the same reason.
    EXPECT_EQ(
        log.lines(),
        std::vector<std::string>{
            "ERROR Keychain read failed for service=com.vellicor.Vellicor account=xai_api_key: locked; no "
            "value is known yet."});
    secrets.items().setFailure(InMemorySecretStore::Operation::read, std::nullopt);
    cache.noteUserAction(); // a store that refused is asked again once the user acts
    EXPECT_EQ(cache.read("xai_api_key"), "xk");
    EXPECT_TRUE(cache.isKnown("xai_api_key"));

    // An item stored by another program after a read found nothing is found by the next read.
    EXPECT_EQ(cache.read("openai_api_key"), std::nullopt);
    EXPECT_TRUE(cache.isKnown("openai_api_key"));
    put(secrets.items(), "openai_api_key", "sk-later");
    EXPECT_EQ(cache.read("openai_api_key"), "sk-later");

    // The GUI thread is answered at once and finds the item at a later read.
    EXPECT_EQ(cache.read("anthropic_api_key"), std::nullopt);
    put(secrets.items(), "anthropic_api_key", "sk-ant");
    guiThread = true;
    EXPECT_EQ(cache.read("anthropic_api_key"), std::nullopt);
    ASSERT_TRUE(cache.waitUntilIdle(seconds(10)));
    EXPECT_EQ(cache.read("anthropic_api_key"), "sk-ant");
    guiThread = false;

    // A removal in this process is not undone by the store's older copy: the re-read is queued
    // behind the removal.
    cache.remove("xai_api_key");
    EXPECT_EQ(cache.read("xai_api_key"), std::nullopt);
    EXPECT_EQ(storedText(secrets.items(), "xai_api_key"), std::nullopt);

    // Data that is not UTF-8 text, or an item without data, reads as absent.
    secrets.items().putRawBytes(service, "binary", {0xff, 0xfe});
    secrets.items().putItemWithoutData(service, "empty_item");
    EXPECT_EQ(cache.read("binary"), std::nullopt);
    EXPECT_EQ(cache.read("empty_item"), std::nullopt);
}

// Another program (secret-tool, a keyring manager) replaces or removes an item while the agent
// runs: a worker's next read uses what the store holds now; the GUI thread is answered from
// memory, which that read brought up to date.
TEST_F(KeychainCacheTest, AWorkerReadsWhatTheStoreHoldsNowAndTheGuiThreadWhatMemoryHolds) {
    put(secrets.items(), "openai_api_key", "sk-first");
    EXPECT_EQ(cache.read("openai_api_key"), "sk-first");

    put(secrets.items(), "openai_api_key", "sk-2");
    guiThread = true;
    EXPECT_EQ(cache.read("openai_api_key"), "sk-first") << "the GUI thread never waits for the store";
    guiThread = false;
    EXPECT_EQ(cache.read("openai_api_key"), "sk-2");
    guiThread = true;
    EXPECT_EQ(cache.read("openai_api_key"), "sk-2");

    guiThread = false;
    secrets.items().remove(service, "openai_api_key");
    EXPECT_EQ(cache.read("openai_api_key"), std::nullopt);
    EXPECT_TRUE(cache.isKnown("openai_api_key"));
    guiThread = true;
    EXPECT_EQ(cache.read("openai_api_key"), std::nullopt);
    guiThread = false;

    // Readers of one account share the load on its way; each read after it asks anew.
    put(secrets.items(), "anthropic_api_key", "sk-ant");
    ASSERT_TRUE(cache.waitUntilIdle(seconds(10))); // the GUI thread's read above asked again
    secrets.close();
    waitingReaders = 0;
    auto first = std::async(std::launch::async, [this] { return cache.read("anthropic_api_key"); });
    ASSERT_TRUE(secrets.waitForBlockedRead(seconds(10)));
    int reads = secrets.readCount();
    auto second = std::async(std::launch::async, [this] { return cache.read("anthropic_api_key"); });
    // Both wait for the one read the store is taking: the second joined it before it answers.
    ASSERT_TRUE(TestSupport::eventually([&] { return waitingReaders == 2; })) << "a reader did not wait";
    EXPECT_EQ(second.wait_for(milliseconds(0)), std::future_status::timeout);
    secrets.open();
    EXPECT_EQ(first.get(), "sk-ant");
    EXPECT_EQ(second.get(), "sk-ant");
    EXPECT_EQ(secrets.readCount(), reads);

    // A store that fails now gives both what memory holds.
    secrets.items().setFailure(InMemorySecretStore::Operation::read, SecretStoreStatus::failure(2, "locked"));
    EXPECT_EQ(cache.read("anthropic_api_key"), "sk-ant");
    EXPECT_FALSE(cache.isKnown("anthropic_api_key"));
    guiThread = true;
    EXPECT_EQ(cache.read("anthropic_api_key"), "sk-ant");
    secrets.items().setFailure(InMemorySecretStore::Operation::read, std::nullopt);
    guiThread = false;
    EXPECT_EQ(cache.read("anthropic_api_key"), "sk-ant");
}

// A read that fails or gets no answer in time is no answer that the item is gone: the value
// known serves, the log says so once for the streak (never the value), and the store counts as
// silent. Only its answer that there is no item, or an empty one, removes the key.
TEST_F(KeychainCacheTest, AStoreThatFailsOrHangsIsNoAnswerThatTheKeyIsGone) {
    struct Case {
        const char* what;
        std::function<void()> silence;
        std::function<void()> restore;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"a failing store",
         [&] {
             secrets.items().setFailure(InMemorySecretStore::Operation::read,
                                        SecretStoreStatus::failure(2, "Cannot unlock the collection"));
         },
         [&] {
             secrets.items().setFailure(InMemorySecretStore::Operation::read, std::nullopt);
             cache.noteUserAction();
         },
         "ERROR Keychain read failed for service=com.vellicor.Vellicor account=openai_api_key: Cannot unlock "
         "the collection; the last value known stays in use."},
        {"a store that hangs", [&] { hangTheStore(); }, [&] { secrets.open(); },
         "ERROR Keychain did not answer for service=com.vellicor.Vellicor account=openai_api_key within "
         "5000 ms; the last value known stays in use."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        put(secrets.items(), "openai_api_key", "sk-known");
        const Told answered = quickRead(cache, "openai_api_key");
        ASSERT_EQ(answered.value, "sk-known");
        EXPECT_FALSE(answered.silent);

        c.silence();
        for (int i = 0; i < 2; ++i) {
            const Told unanswered = quickRead(cache, "openai_api_key");
            EXPECT_EQ(unanswered.value, "sk-known");
            EXPECT_TRUE(unanswered.silent);
        }
        EXPECT_FALSE(cache.isKnown("openai_api_key")) << "no fallback to another provider on silence";
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
        guiThread = true;
        EXPECT_TRUE(quickRead(cache, "openai_api_key").silent) << "memory remembers the silence";
        guiThread = false;

        c.restore();
        ASSERT_TRUE(cache.waitUntilIdle(seconds(10)));
        const Told again = quickRead(cache, "openai_api_key");
        EXPECT_EQ(again.value, "sk-known");
        EXPECT_FALSE(again.silent);
        put(secrets.items(), "openai_api_key", "");
        EXPECT_EQ(cache.read("openai_api_key"), "") << "an empty item is an answer";
        secrets.items().remove(service, "openai_api_key");
        EXPECT_EQ(cache.read("openai_api_key"), std::nullopt) << "so is no item";
        EXPECT_TRUE(cache.isKnown("openai_api_key"));
    }
}

// The silence a request is told is that of its own reads: another thread's read that the store
// answers meanwhile (a readiness check, the Settings window) does not make it an answer, nor does
// this thread's silence reach the other thread. A write is an answer; watches nest.
TEST_F(KeychainCacheTest, ASilentReadStaysSilentWhateverOtherThreadsReadMeanwhile) {
    put(secrets.items(), "xai_api_key", "xk");
    const auto locked = SecretStoreStatus::failure(2, "locked");
    KeychainCache::SilenceWatch request;
    {
        KeychainCache::SilenceWatch inner;
        secrets.items().setFailure(InMemorySecretStore::Operation::read, locked);
        EXPECT_EQ(cache.read("openai_api_key"), std::nullopt);
        EXPECT_TRUE(inner.heard());
    }
    EXPECT_TRUE(request.heard()) << "an outer watch hears what an inner one heard";

    secrets.items().setFailure(InMemorySecretStore::Operation::read, std::nullopt);
    cache.noteUserAction();
    const Told other = quickRead(cache, "xai_api_key");
    EXPECT_EQ(other.value, "xk");
    EXPECT_FALSE(other.silent) << "the other thread was answered";
    EXPECT_TRUE(request.heard()) << "the other thread's answer is none for this thread's key";

    KeychainCache::SilenceWatch later;
    cache.save("openai_api_key", "sk-new");
    EXPECT_EQ(cache.read("openai_api_key"), "sk-new");
    guiThread = true;
    EXPECT_EQ(cache.read("openai_api_key"), "sk-new");
    guiThread = false;
    EXPECT_FALSE(later.heard()) << "memory holds a write: no silence to tell";
}

// A watch hears its own thread only: a request running beside this one that finds the store
// silent tells its own watch, never this thread's.
TEST_F(KeychainCacheTest, AnotherThreadsSilenceNeverReachesThisThreadsWatch) {
    KeychainCache::SilenceWatch mine;
    secrets.items().setFailure(InMemorySecretStore::Operation::read, SecretStoreStatus::failure(2, "locked"));
    EXPECT_TRUE(quickRead(cache, "openai_api_key").silent) << "the other thread hears its own silence";
    EXPECT_FALSE(mine.heard());
}

// A write the store does not take counts as no value, and the store's older item (a key the user
// replaced or removed in Settings) never comes back through a later read either.
TEST_F(KeychainCacheTest, AWriteTheStoreDidNotTakeIsNotUndoneByItsOlderItem) {
    put(secrets.items(), "google_api_key", "old");
    put(secrets.items(), "xai_api_key", "xk-old");
    EXPECT_EQ(cache.read("google_api_key"), "old");
    const auto locked = SecretStoreStatus::failure(2, "locked");
    secrets.items().setFailure(InMemorySecretStore::Operation::update, locked);
    secrets.items().setFailure(InMemorySecretStore::Operation::remove, locked);
    cache.save("google_api_key", "new");
    cache.remove("xai_api_key");
    ASSERT_TRUE(cache.waitUntilIdle(seconds(10)));
    EXPECT_EQ(storedText(secrets.items(), "google_api_key"), "old");
    const Told refused = quickRead(cache, "google_api_key");
    EXPECT_EQ(refused.value, std::nullopt);
    EXPECT_TRUE(refused.silent);
    EXPECT_EQ(cache.lastWrite("google_api_key").state, KeychainCache::WriteState::refused);
    EXPECT_EQ(cache.lastWrite("google_api_key").value, "new") << "what was typed is kept";
    EXPECT_EQ(cache.read("xai_api_key"), std::nullopt);
    EXPECT_FALSE(cache.isKnown("google_api_key"));

    // Once a write reaches the store, the store answers again.
    secrets.items().setFailure(InMemorySecretStore::Operation::update, std::nullopt);
    cache.save("google_api_key", "newer");
    ASSERT_TRUE(cache.waitUntilIdle(seconds(10)));
    EXPECT_EQ(cache.lastWrite("google_api_key").state, KeychainCache::WriteState::settled);
    put(secrets.items(), "google_api_key", "other");
    EXPECT_EQ(cache.read("google_api_key"), "other");
}

// A dismissed unlock prompt is the user's answer: once the store refused a call, neither the
// calls queued meanwhile nor later reads reach it until the user acts again (a new write, or
// noteUserAction()), and then once. A write that waits for the store counts once it is taken;
// observers are told of each answer. The log names the account, never the key.
TEST_F(KeychainCacheTest, AStoreThatRefusedIsAskedAgainOnlyOnceTheUserActs) {
    put(secrets.items(), "openai_api_key", "sk-o");
    const auto locked = SecretStoreStatus::failure(2, "Cannot create an item in a locked collection");
    for (auto operation : {InMemorySecretStore::Operation::update, InMemorySecretStore::Operation::add,
                           InMemorySecretStore::Operation::remove}) {
        secrets.items().setFailure(operation, locked);
    }
    std::mutex toldMutex;
    std::vector<std::string> told;
    const auto observer = cache.addWriteObserver([&](const std::string& account) {
        std::lock_guard lock(toldMutex);
        told.push_back(account);
    });

    secrets.holdWrites(); // the unlock prompt is open
    cache.save("anthropic_api_key", "sk-typed");
    ASSERT_TRUE(secrets.waitForBlockedWrite(seconds(10)));
    EXPECT_EQ(cache.lastWrite("anthropic_api_key").state, KeychainCache::WriteState::pending);
    guiThread = true;
    const Told saving = quickRead(cache, "anthropic_api_key");
    guiThread = false;
    EXPECT_EQ(saving.value, std::nullopt);
    EXPECT_TRUE(saving.silent);
    cache.save("anthropic_api_key", "sk-typed-2"); // typed on while the prompt is open
    cache.preload({"openai_api_key"});
    const int reads = secrets.readCount();

    secrets.releaseWrites(); // dismissed
    ASSERT_TRUE(cache.waitUntilIdle(seconds(10)));
    EXPECT_EQ(secrets.writeCount(), 1) << "the prompt came back";
    EXPECT_EQ(secrets.readCount(), reads) << "the queued load asked the store again";
    EXPECT_EQ(cache.lastWrite("anthropic_api_key").state, KeychainCache::WriteState::refused);
    EXPECT_EQ(cache.lastWrite("anthropic_api_key").value, "sk-typed-2");
    const Told unasked = quickRead(cache, "openai_api_key");
    EXPECT_EQ(unasked.value, std::nullopt);
    EXPECT_TRUE(unasked.silent);
    EXPECT_EQ(secrets.readCount(), reads);
    EXPECT_EQ(storedText(secrets.items(), "anthropic_api_key"), std::nullopt);
    EXPECT_TRUE(log.contains("account=anthropic_api_key")) << testing::PrintToString(log.lines());
    EXPECT_FALSE(log.contains("sk-typed"));

    cache.noteUserAction();
    EXPECT_EQ(cache.read("openai_api_key"), "sk-o");
    EXPECT_EQ(secrets.readCount(), reads + 1);

    // The store takes a write late (the user typed the keyring's password): it counts from then on.
    for (auto operation : {InMemorySecretStore::Operation::update, InMemorySecretStore::Operation::add,
                           InMemorySecretStore::Operation::remove}) {
        secrets.items().setFailure(operation, std::nullopt);
    }
    secrets.holdWrites();
    cache.save("anthropic_api_key", "sk-later");
    ASSERT_TRUE(secrets.waitForBlockedWrite(seconds(10)));
    EXPECT_EQ(cache.lastWrite("anthropic_api_key").state, KeychainCache::WriteState::pending);
    secrets.releaseWrites();
    ASSERT_TRUE(cache.waitUntilIdle(seconds(10)));
    EXPECT_EQ(cache.lastWrite("anthropic_api_key").state, KeychainCache::WriteState::settled);
    guiThread = true;
    EXPECT_EQ(cache.read("anthropic_api_key"), "sk-later");
    guiThread = false;
    cache.removeWriteObserver(observer);
    std::lock_guard lock(toldMutex);
    EXPECT_EQ(told, std::vector<std::string>(3, "anthropic_api_key")) << "one for each write";
}

// The checks over every provider (setup, Settings, the provider fallback, analytics) read one
// account after another on a worker. Behind a store call that has had its time, each read is
// answered at once from memory: all providers together cost one wait, not one each.
TEST_F(KeychainCacheTest, ReadsBehindAStoreCallThatHadItsTimeShareItsWait) {
    const std::vector<std::string> accounts = {"openai_api_key", "anthropic_api_key",  "google_api_key",
                                               "xai_api_key",    "openrouter_api_key", "session"};
    put(secrets.items(), "openai_api_key", "sk-o");
    put(secrets.items(), "xai_api_key", "xk");
    KeychainCache::Options patient = options();
    patient.answerWait = hours(1); // a reader that started a wait of its own would hang the test
    KeychainCache checks{service, secrets, [this] { return !guiThread.load(); }, log, patient};
    EXPECT_EQ(checks.read("openai_api_key"), "sk-o");

    secrets.close();
    guiThread = true;
    EXPECT_EQ(quickRead(checks, "unanswered_account").value, std::nullopt);
    guiThread = false;
    ASSERT_TRUE(secrets.waitForBlockedRead(seconds(10)));
    skew = skew.load() + patient.answerWait;
    // A reader that started a wait of its own fails the test here.
    std::vector<std::optional<std::string>> values;
    for (const auto& account : accounts) {
        const Told told = quickRead(checks, account);
        EXPECT_TRUE(told.silent) << account;
        values.push_back(told.value);
    }
    EXPECT_EQ(values, (std::vector<std::optional<std::string>>{"sk-o", std::nullopt, std::nullopt,
                                                               std::nullopt, std::nullopt, std::nullopt}));

    secrets.open();
    ASSERT_TRUE(checks.waitUntilIdle(seconds(10)));
    const Told answered = quickRead(checks, "xai_api_key");
    EXPECT_EQ(answered.value, "xk") << "the loads went on and the store answers again";
    EXPECT_FALSE(answered.silent);
}

// A read asked the moment a write has changed memory (by another thread, here on the writer's
// own) runs after that write reached the store: the store's older item never comes back.
TEST_F(KeychainCacheTest, AReadRightAfterAWriteNeverBringsBackTheOlderItem) {
    struct Case {
        const char* what;
        std::optional<std::string> written; // none: a removal
        bool guiReader;
    };
    const std::vector<Case> cases = {
        {"a removal, then the GUI thread's read", std::nullopt, true},
        {"a removal, then a worker's read", std::nullopt, false},
        {"a save, then a worker's read", "sk-new", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put(secrets.items(), "openai_api_key", "sk-old");
        ASSERT_EQ(cache.read("openai_api_key"), "sk-old");

        std::optional<std::string> seen = "not read";
        rightAfterWrite = [&] {
            guiThread = c.guiReader;
            seen = cache.read("openai_api_key");
            guiThread = false;
        };
        if (c.written) {
            cache.save("openai_api_key", *c.written);
        } else {
            cache.remove("openai_api_key");
        }
        ASSERT_TRUE(cache.waitUntilIdle(seconds(10)));
        EXPECT_EQ(seen, c.written);
        EXPECT_EQ(storedText(secrets.items(), "openai_api_key"), c.written);
        guiThread = true;
        EXPECT_EQ(cache.read("openai_api_key"), c.written) << "memory went back to the older item";
        guiThread = false;
    }
}

// A writer that waits learns what became of its own write, whatever is asked after it: a renewed
// session the store took while a Disconnect waits behind it, or one that a newer write replaced
// before it reached the store.
TEST_F(KeychainCacheTest, AWaitingWriterLearnsWhatBecameOfItsOwnWrite) {
    struct Case {
        const char* what;
        std::string account;
        bool ownWriteQueued; // the store is busy with another item: the write has not reached it
        KeychainCache::WriteOutcome told;
        std::optional<std::string> stored;
    };
    const std::vector<Case> cases = {
        {"taken, a refused removal behind it", "session", false, KeychainCache::WriteOutcome::taken,
         "renewed"},
        {"replaced before it reached the store", "session_2", true, KeychainCache::WriteOutcome::replaced,
         "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cache.noteUserAction(); // the last case's refusal is behind the user
        put(secrets.items(), c.account, "old");
        ASSERT_EQ(cache.read(c.account), "old");
        secrets.items().setFailure(InMemorySecretStore::Operation::remove,
                                   SecretStoreStatus::failure(2, "locked"));
        secrets.holdWrites(); // an unlock prompt is open
        if (c.ownWriteQueued) {
            cache.save("other_account", "x");
            ASSERT_TRUE(secrets.waitForBlockedWrite(seconds(10)));
        }
        std::promise<KeychainCache::WriteOutcome> told;
        std::thread writer([&] { told.set_value(cache.saveAndWait(c.account, "renewed")); });
        if (c.ownWriteQueued) {
            ASSERT_TRUE(TestSupport::returnsWithin(seconds(30), [&] {
                while (cache.lastWrite(c.account).value != "renewed") {
                    std::this_thread::yield();
                }
                return true;
            }));
        } else {
            ASSERT_TRUE(secrets.waitForBlockedWrite(seconds(10)));
        }
        cache.remove(c.account); // the Disconnect
        secrets.releaseWrites();
        writer.join();
        EXPECT_EQ(told.get_future().get(), c.told);
        ASSERT_TRUE(cache.waitUntilIdle(seconds(10)));
        EXPECT_EQ(storedText(secrets.items(), c.account), c.stored);
        EXPECT_EQ(cache.lastWrite(c.account).state, KeychainCache::WriteState::refused);
        secrets.items().setFailure(InMemorySecretStore::Operation::remove, std::nullopt);
    }
}

// A Disconnect counts once the store removed the session: until then (an unlock prompt is open,
// or was dismissed) every thread reads what the store holds, and the waiting caller is told.
TEST_F(KeychainCacheTest, ARemovalThatCountsOnceMadeLeavesTheItemInUseUntilThen) {
    // This thread reads as the GUI thread does; the Disconnect's thread and quickRead's may wait.
    const auto guiThreadID = std::this_thread::get_id();
    KeychainCache sessions{service, secrets,
                           [guiThreadID] { return std::this_thread::get_id() != guiThreadID; }, log,
                           options()};
    auto guiRead = [&] {
        KeychainCache::SilenceWatch silence;
        auto value = sessions.read("session");
        return Told{std::move(value), silence.heard()};
    };
    put(secrets.items(), "session", "signed-in");
    ASSERT_EQ(quickRead(sessions, "session").value, "signed-in");
    secrets.items().setFailure(InMemorySecretStore::Operation::remove,
                               SecretStoreStatus::failure(2, "locked"));
    secrets.holdWrites();
    std::promise<KeychainCache::WriteOutcome> refused;
    std::thread disconnect([&] { refused.set_value(sessions.removeAndWait("session")); });
    ASSERT_TRUE(secrets.waitForBlockedWrite(seconds(10)));
    const Told waiting = guiRead();
    EXPECT_EQ(waiting.value, "signed-in");
    EXPECT_FALSE(waiting.silent);
    secrets.releaseWrites(); // dismissed
    disconnect.join();
    EXPECT_EQ(refused.get_future().get(), KeychainCache::WriteOutcome::refused);
    EXPECT_EQ(quickRead(sessions, "session").value, "signed-in");
    EXPECT_EQ(guiRead().value, "signed-in");

    secrets.items().setFailure(InMemorySecretStore::Operation::remove, std::nullopt);
    EXPECT_EQ(TestSupport::returnsWithin(seconds(30), [&] { return sessions.removeAndWait("session"); }),
              KeychainCache::WriteOutcome::taken);
    EXPECT_EQ(storedText(secrets.items(), "session"), std::nullopt);
    EXPECT_EQ(guiRead().value, std::nullopt);
    EXPECT_TRUE(sessions.waitUntilIdle(seconds(10)));
}

TEST_F(KeychainCacheTest, WritesReachTheStoreInOrder) {
    put(secrets.items(), "google_api_key", "old");
    for (int i = 0; i < 20; ++i) {
        cache.save("google_api_key", "k" + std::to_string(i));
        cache.remove("google_api_key");
    }
    cache.save("google_api_key", "last");
    EXPECT_EQ(cache.read("google_api_key"), "last");
    ASSERT_TRUE(cache.waitUntilIdle(seconds(10)));
    EXPECT_EQ(storedText(secrets.items(), "google_api_key"), "last");
    cache.remove("google_api_key");
    ASSERT_TRUE(cache.waitUntilIdle(seconds(10)));
    EXPECT_EQ(secrets.items().itemCount(), 0u);
}

} // namespace
