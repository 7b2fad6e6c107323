/*
 * Two session stores for the one account item. The first builds a KeychainStore over the platform
 * secret store on every call; the second forwards to a shared KeychainCache.
 */
#include "DezodiduvOdar/SignIn/OpenAIProPlusSessionStore.h"

#include "DezodiduvOdar/KeychainStore.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusAuthSession.h"

namespace DezodiduvOdar {

SecretStoreSessionStore::SecretStoreSessionStore(std::string service, Platform::SecretStore& secretStore)
    : service_(std::move(service)), secretStore_(secretStore) {}

// A fresh KeychainStore per call carries the logger the manager passes now, so failures land in
// its current log.
std::optional<std::string> SecretStoreSessionStore::read(AILogger& logger) {
    return KeychainStore(service_, logger, secretStore_).read(openAIProPlusSessionAccount);
}

bool SecretStoreSessionStore::save(const std::string& text, AILogger& logger) {
    return KeychainStore(service_, logger, secretStore_).save(openAIProPlusSessionAccount, text);
}

bool SecretStoreSessionStore::remove(AILogger& logger) {
    return KeychainStore(service_, logger, secretStore_).remove(openAIProPlusSessionAccount);
}

KeychainCacheSessionStore::KeychainCacheSessionStore(std::shared_ptr<KeychainCache> cache)
    : cache_(std::move(cache)) {}

// The logger goes unused here because the cache logs on its own.
std::optional<std::string> KeychainCacheSessionStore::read(AILogger&) {
    return cache_->read(openAIProPlusSessionAccount);
}

bool KeychainCacheSessionStore::save(const std::string& text, AILogger&) {
    // Only the taken outcome counts as saved; any other outcome answers false.
    return cache_->saveAndWait(openAIProPlusSessionAccount, text) == KeychainCache::WriteOutcome::taken;
}

bool KeychainCacheSessionStore::remove(AILogger&) {
    return cache_->removeAndWait(openAIProPlusSessionAccount) == KeychainCache::WriteOutcome::taken;
}

} // namespace DezodiduvOdar
