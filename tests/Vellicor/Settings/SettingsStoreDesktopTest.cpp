#include "DezodiduvOdar/AIProviderRegistry.h"
#include "DezodiduvOdar/KeychainCache.h"
#include "DezodiduvOdar/KeychainStore.h"
#include "DezodiduvOdar/Uuid.h"
#include "Platform/Defaults/InMemoryUserDefaults.h"
#include "Platform/Secrets/LibsecretSecretStore.h"
#include "Platform/Shortcuts/InMemoryShortcutStore.h"
#include "Support/RecordingLogger.h"
#include "Support/TestSettings.h"
#include "Vellicor/Settings/SettingsStore.h"

#include <gtest/gtest.h>

using namespace Vellicor;
using namespace std::chrono;

namespace {

// Keys saved through the settings store land in the session's real Secret Service, and a later
// run (a fresh cache) reads them back.
TEST(SettingsStoreDesktopTest, ApiKeysGoThroughTheRealSecretService) {
    TestSupport::useShippedCatalog();
    const std::string service =
        "com.vellicor.Vellicor.test." + DezodiduvOdar::Uuid::generate().lowercaseString();
    auto& secretService = Platform::LibsecretSecretStore::shared();
    const auto& registry = DezodiduvOdar::AIProviderRegistry::shared();
    const auto& anthropic = *registry.provider("anthropic");
    const auto& openrouter = *registry.provider("openrouter");
    TestSupport::RecordingLogger logger;

    auto storeOver = [&](std::shared_ptr<DezodiduvOdar::KeychainCache> cache) {
        SettingsStore::Services services;
        services.defaults = std::make_shared<Platform::InMemoryUserDefaults>();
        services.keychain = std::move(cache);
        services.shortcuts = std::make_shared<Platform::InMemoryShortcutStore>();
        services.openAIProPlusAuth = std::make_shared<CachedSessionSource>(services.keychain);
        services.logger = &logger;
        return SettingsStore(services);
    };
    auto newCache = [&] {
        return std::make_shared<DezodiduvOdar::KeychainCache>(service, secretService, [] { return true; });
    };

    auto firstCache = newCache();
    SettingsStore first = storeOver(firstCache);
    EXPECT_EQ(first.readApiKey(anthropic), std::nullopt);
    first.saveApiKey("sk-ant-\xF0\x9F\x94\x91", anthropic);
    first.saveApiKey("sk-or", openrouter);
    ASSERT_TRUE(firstCache->waitUntilIdle(seconds(30)));

    DezodiduvOdar::KeychainStore direct(service, logger, secretService);
    EXPECT_EQ(direct.read("anthropic_api_key"), "sk-ant-\xF0\x9F\x94\x91");

    auto secondCache = newCache();
    secondCache->preload({"anthropic_api_key", "openrouter_api_key", "openai_api_key"});
    SettingsStore second = storeOver(secondCache);
    EXPECT_EQ(second.readApiKey(anthropic), "sk-ant-\xF0\x9F\x94\x91");
    EXPECT_EQ(second.readApiKey(openrouter), "sk-or");
    EXPECT_EQ(second.readApiKey(*registry.provider("openai")), std::nullopt);
    auto config = second.loadConfig().config;
    ASSERT_TRUE(config);
    EXPECT_EQ(config->providerID, "anthropic");

    second.saveApiKey("", anthropic);
    second.saveApiKey("", openrouter);
    ASSERT_TRUE(secondCache->waitUntilIdle(seconds(30)));
    EXPECT_EQ(direct.read("anthropic_api_key"), std::nullopt);
    EXPECT_EQ(direct.read("openrouter_api_key"), std::nullopt);
    EXPECT_TRUE(logger.lines().empty());
}

} // namespace
