#include "DezodiduvOdar/AIProviderRegistry.h"

#include "DezodiduvOdar/SharedModelCatalogStore.h"
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace DezodiduvOdar;

namespace {

TEST(AIProviderRegistryTest, ListsTheSixDescriptorsInDisplayOrder) {
    struct Row {
        const char* id;
        const char* displayName;
        const char* account;
        const char* modelKey;
        ProviderAuthenticationMode mode;
        std::vector<std::string> legacy;
    };
    const std::vector<Row> expected = {
        {"openai-pro-plus",
         "OpenAI Pro/Plus",
         "openai_pro_plus_oauth_session",
         "openai_pro_plus_model",
         ProviderAuthenticationMode::openAIProPlusOAuth,
         {}},
        {"openai", "OpenAI", "openai_api_key", "openai_model", ProviderAuthenticationMode::apiKey, {}},
        {"anthropic",
         "Anthropic",
         "anthropic_api_key",
         "anthropic_model",
         ProviderAuthenticationMode::apiKey,
         {}},
        {"google", "Google", "google_api_key", "google_model", ProviderAuthenticationMode::apiKey, {}},
        {"xai", "xAI", "xai_api_key", "xai_model", ProviderAuthenticationMode::apiKey, {}},
        {"openrouter",
         "OpenRouter",
         "openrouter_api_key",
         "openrouter_model",
         ProviderAuthenticationMode::apiKey,
         {"openrouter_api_key"}},
    };
    const auto& providers = AIProviderRegistry::shared().providers();
    ASSERT_EQ(providers.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& provider = *providers[i];
        EXPECT_EQ(provider.id(), expected[i].id);
        EXPECT_EQ(provider.displayName(), expected[i].displayName);
        EXPECT_EQ(provider.apiKeyAccount(), expected[i].account);
        EXPECT_EQ(provider.modelKey(), expected[i].modelKey);
        EXPECT_EQ(provider.authenticationMode(), expected[i].mode);
        EXPECT_EQ(provider.legacyApiKeyAccounts(), expected[i].legacy);
    }
    EXPECT_EQ(providers[4]->apiKeyDocsTitle(), "Get xAI API Key");
}

TEST(AIProviderRegistryTest, LooksUpExactIdsAndFallsBackToTheFirstForAMissingDefault) {
    const auto& registry = AIProviderRegistry::shared();
    EXPECT_EQ(registry.defaultProvider().id(), "openai-pro-plus");
    EXPECT_EQ(registry.provider("OpenAI"), nullptr);
    ASSERT_NE(registry.provider("openai"), nullptr);
    EXPECT_EQ(registry.provider("openai")->displayName(), "OpenAI");

    auto list = AIProviderRegistry::builtInProviders();
    list.erase(list.begin());
    AIProviderRegistry withoutDefault(list, "openai-pro-plus");
    EXPECT_EQ(withoutDefault.defaultProvider().id(), "openai");
    EXPECT_EQ(withoutDefault.defaultProviderID(), "openai-pro-plus");
}

TEST(AIProviderRegistryTest, DescriptorsReadModelsFromTheCatalogAtEveryRead) {
    TestSupport::TemporaryDirectory directory;
    auto& store = SharedModelCatalogStore::shared();
    auto catalog = [&](const std::string& model) {
        std::string text = R"({"providers":[)";
        for (const auto& provider : AIProviderRegistry::builtInProviders()) {
            text += R"({"id":")" + provider->id() +
                    R"(","endpoint":"https://h/","apiKeyDocsURL":"https://k/)" + provider->id() +
                    R"(","defaultModel":")" + model + R"(","models":[{"id":")" + model + R"("}]},)";
        }
        text.pop_back();
        return store.configure(directory.write(model + ".json", text + "]}"));
    };
    catalog("first");
    const AIProvider& anthropic = *AIProviderRegistry::shared().provider("anthropic");
    EXPECT_EQ(anthropic.modelOptions(), std::vector<std::string>{"first"});
    EXPECT_EQ(anthropic.defaultModel(), "first");
    EXPECT_EQ(anthropic.apiKeyDocsURL(), "https://k/anthropic");
    catalog("second");
    EXPECT_EQ(anthropic.defaultModel(), "second");
    store.configure(TestSupport::shippedCatalogPath());
}

} // namespace
