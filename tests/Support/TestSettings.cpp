/*
 * Wires in-memory test services into a settings store. The constructor builds a keychain cache
 * over the gated secret store. services() bundles that cache with the defaults, shortcuts, logger
 * and registry, and store() builds a new SettingsStore from such a bundle on each call. putSecret
 * and removeSecret act on the secret store directly, past the cache, while storedSecret first lets
 * the cache finish its queued writes. useShippedCatalog configures the process-wide catalog at
 * most once per process.
 */
#include "Support/TestSettings.h"

#include "DezodiduvOdar/SharedModelCatalogStore.h"
#include "Support/StoredSecrets.h"
#include "Support/TestEnvironment.h"

#include <chrono>
#include <mutex>

namespace TestSupport {

TestSettings::TestSettings(const DezodiduvOdar::AIProviderRegistry* registry) : registry_(registry) {
    // The predicate reads guiThread each time the cache calls it, so setting guiThread after
    // construction still counts. While guiThread is false it is true on every thread; once set, it
    // is false only on the thread that built this object.
    keychain = std::make_shared<DezodiduvOdar::KeychainCache>(testKeychainService, secrets, [this] {
        return !guiThread || std::this_thread::get_id() != creatorThread_;
    });
}

Vellicor::SettingsStore::Services TestSettings::services() const {
    Vellicor::SettingsStore::Services services;
    services.defaults = defaults;
    services.keychain = keychain;
    services.shortcuts = shortcuts;
    // A new session source on each call, but over the same keychain, so every Services bundle sees
    // the same cached secrets.
    services.openAIProPlusAuth = std::make_shared<Vellicor::CachedSessionSource>(keychain);
    services.registry = registry_;
    services.logger = &logger;
    return services;
}

Vellicor::SettingsStore TestSettings::store() const {
    return Vellicor::SettingsStore(services());
}

void TestSettings::putSecret(const std::string& account, const std::string& value) {
    TestSupport::putSecret(secrets.items(), testKeychainService, account, value);
}

void TestSettings::removeSecret(const std::string& account) {
    secrets.items().remove(testKeychainService, account);
}

std::optional<std::string> TestSettings::storedSecret(const std::string& account) {
    // Gives the cache up to 10 s to go idle, so writes it still has queued reach the store before
    // the read.
    keychain->waitUntilIdle(std::chrono::seconds(10));
    return TestSupport::storedSecret(secrets.items(), testKeychainService, account);
}

std::string accountSessionJSON(double expiresAt, const std::string& accessToken,
                               std::optional<std::string> email) {
    // Only the access token, expiry and email vary; the refresh token and account id are fixed.
    return DezodiduvOdar::OpenAIProPlusAuthSession{"rt", accessToken, expiresAt, "acct", std::move(email)}
        .encoded();
}

void useShippedCatalog() {
    // call_once keeps repeated calls, from any number of threads, from configuring the shared
    // store twice.
    static std::once_flag once;
    std::call_once(once,
                   [] { DezodiduvOdar::SharedModelCatalogStore::shared().configure(shippedCatalogPath()); });
}

} // namespace TestSupport
