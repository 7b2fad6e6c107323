/*
 * Tests SharedModelCatalogStore, which loads a JSON catalog of providers and answers queries for
 * model lists, default models, endpoints, key-documentation links and per-model thinking options.
 * CatalogFixture writes catalog text into a temporary directory and configures the store from that
 * path. Its failure helper turns a SharedModelCatalogError into its description, or returns a
 * marker when configuration succeeds. Configuration checks the whole document before installing
 * it, so a failed configure leaves the previous catalog, or none. Queries made before
 * configuration or for an unknown provider raise a fatal error, which the tests catch as an
 * exception.
 */
#include "DezodiduvOdar/SharedModelCatalogStore.h"

#include "DezodiduvOdar/AIProviderRegistry.h"
#include "DezodiduvOdar/URL.h"
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace DezodiduvOdar;
using TestSupport::FatalErrorCatcher;
using TestSupport::FatalErrorRaised;
using TestSupport::TemporaryDirectory;

namespace {

// Two providers built to reach edge cases: alpha has an unknown field, provider-wide thinking
// params and a model whose levels are out of order and repeat low; beta has text that is no URL
// and a repeated model id whose second entry carries thinking.
const char* twoProviders = R"({
  "providers": [
    {
      "id": "alpha", "endpoint": "https://alpha.example/v1", "apiKeyDocsURL": "https://alpha.example/keys",
      "defaultModel": "a2", "extra": "ignored",
      "thinkingParams": {"low": {"effort": "low"}, "high": {"effort": "high", "budget": {"n": 9}}},
      "models": [
        {"id": "a1"},
        {"id": "a2", "thinking": {"default": "low", "levels": ["high", "low", "low", "off"],
                                    "params": {"off": {"effort": null}}}}
      ]
    },
    {"id": "beta", "endpoint": "not a url", "apiKeyDocsURL": "not a url", "defaultModel": "b1",
     "models": [{"id": "b1"}, {"id": "b1", "thinking": {"default": "high", "levels": ["high"],
                                                        "params": {"high": {}}}}]}
  ]
})";

struct CatalogFixture : testing::Test {
    TemporaryDirectory directory;
    SharedModelCatalogStore store;
    void configure(const std::string& text) { store.configure(directory.write("catalog.json", text)); }
    // Returns the error's description so tests can compare messages directly; the "(configured)"
    // marker tells success apart from any message.
    std::string failure(const std::string& text) {
        try {
            configure(text);
        } catch (const SharedModelCatalogError& error) {
            return error.description();
        }
        return "(configured)";
    }
};

TEST_F(CatalogFixture, AnswersModelsDefaultsEndpointsAndLinks) {
    configure(twoProviders);
    EXPECT_TRUE(store.isConfigured());
    EXPECT_EQ(store.modelOptions("alpha"), (std::vector<std::string>{"a1", "a2"}));
    EXPECT_EQ(store.modelOptions("beta"), (std::vector<std::string>{"b1", "b1"})) << "duplicates kept";
    EXPECT_EQ(store.defaultModel("alpha"), "a2");
    EXPECT_EQ(store.endpoint("beta"), "not a url") << "endpoints are not validated at configuration";
    EXPECT_EQ(store.apiKeyDocsURL("alpha"), "https://alpha.example/keys");
    EXPECT_EQ(store.apiKeyDocsURL("beta"), std::nullopt) << "a text that is no URL gives no link";
    EXPECT_EQ(store.apiKeyDocsURL("gamma"), std::nullopt);
    // a1 has no thinking entry, so it has no options at all.
    EXPECT_EQ(store.thinkingOptions("alpha", "a1"), std::nullopt);
    EXPECT_EQ(store.thinkingOptions("alpha", "A2"), std::nullopt) << "model ids are case-sensitive";
    EXPECT_EQ(store.thinkingOptions("gamma", "a2"), std::nullopt);
}

TEST_F(CatalogFixture, ThinkingLevelsAreOrderedAndResolvedAgainstModelAndProviderParams) {
    configure(twoProviders);
    auto options = store.thinkingOptions("alpha", "a2");
    ASSERT_TRUE(options);
    // The levels are given as high, low, low, off; the result is sorted from off up to high and
    // the repeated low is dropped.
    EXPECT_EQ(options->levels, (std::vector{ThinkingLevel::off, ThinkingLevel::low, ThinkingLevel::high}));
    EXPECT_EQ(options->defaultLevel, ThinkingLevel::low);
    EXPECT_EQ(options->resolvedLevel(std::nullopt), ThinkingLevel::low);
    // medium is not in a2's list, so resolving falls back to the default, low.
    EXPECT_EQ(options->resolvedLevel(ThinkingLevel::medium), ThinkingLevel::low) << "unlisted level";
    EXPECT_EQ(options->resolvedLevel(ThinkingLevel::high), ThinkingLevel::high);
    // a2's own params define off as effort null, which comes back as a JSON null value.
    EXPECT_EQ(options->requestParameters(ThinkingLevel::off), (RequestParameters{{"effort", JSONValue()}}))
        << "the model's own params win";
    // The model defines no params for high, so the provider's thinkingParams entry is used, nested
    // object included.
    EXPECT_EQ(options->requestParameters(ThinkingLevel::high).at("budget"), JSONValue::parse(R"({"n":9})"));
    // requestParameters resolves the level first: medium becomes low, and low takes the provider's
    // params.
    EXPECT_EQ(options->requestParameters(ThinkingLevel::medium), (RequestParameters{{"effort", "low"}}));
    // The later thinking entry of a repeated model id wins; an empty params object still defines a level.
    auto repeated = store.thinkingOptions("beta", "b1");
    ASSERT_TRUE(repeated);
    // The second b1 entry has default high with an empty params object, so a request with no
    // chosen level resolves to high and yields no parameters.
    EXPECT_EQ(repeated->requestParameters(std::nullopt), RequestParameters{});
}

TEST_F(CatalogFixture, RejectsInvalidDocumentsWithTheirMessages) {
    // Builds a one-provider document whose defaultModel is m; extra is spliced in just before
    // models and must end with a comma.
    auto provider = [](const std::string& models, const std::string& extra = "") {
        return R"({"providers":[{"id":"p","endpoint":"e","defaultModel":"m",)" + extra + R"("models":)" +
               models + "}]}";
    };
    struct Case {
        std::string document;
        std::string message;
    };
    // Each document decodes but fails a cross-check: the default model is not in models (ids
    // compare case-sensitively), the thinking default is not in levels, or a listed level has
    // params on neither the model nor the provider. The last case shows that provider params for
    // high do not cover low.
    const std::vector<Case> cases = {
        {provider("[]"), "Provider p declares defaultModel=m, but that model is not listed in models."},
        {provider(R"([{"id":"M"}])"),
         "Provider p declares defaultModel=m, but that model is not listed in models."},
        {provider(R"([{"id":"m","thinking":{"default":"low","levels":[]}}])"),
         "Provider p model m declares thinking default=low, but that level is not listed in levels."},
        {provider(
             R"([{"id":"m","thinking":{"default":"high","levels":["off","low"],"params":{"off":{},"low":{}}}}])"),
         "Provider p model m declares thinking default=high, but that level is not listed in levels."},
        {provider(R"([{"id":"m","thinking":{"default":"off","levels":["off"],"params":{}}}])"),
         "Provider p model m lists thinking level off, but neither the model nor the provider defines params "
         "for it."},
        {provider(R"([{"id":"m","thinking":{"default":"low","levels":["low","high"],"params":{"high":{}}}}])",
                  R"("thinkingParams":{"high":{}},)"),
         "Provider p model m lists thinking level low, but neither the model nor the provider defines params "
         "for it."},
    };
    for (const auto& [document, message] : cases) {
        EXPECT_EQ(failure(document), message) << document;
    }
    // These fail during decoding instead: text that is not JSON, the wrong container type, a wrong
    // key, null or a number where text is needed, a level in the wrong case or not one of the
    // known levels, a params value that is not an object, and levels given as text.
    const std::vector<std::string> undecodable = {
        "not json",
        R"({"providers":{}})",
        R"({"provider":[]})",
        provider(R"([{"id":"m"}])", R"("endpoint":null,)"),
        provider(R"([{"id":5}])"),
        provider(R"([{"id":"m","thinking":{"default":"Low","levels":["low"]}}])"),
        provider(R"([{"id":"m"}])", R"("thinkingParams":{"max":{}},)"),
        provider(R"([{"id":"m"}])", R"("thinkingParams":{"low":[]},)"),
        provider(R"([{"id":"m","thinking":{"default":"low","levels":"low"}}])"),
    };
    for (const auto& document : undecodable) {
        std::string message = failure(document);
        EXPECT_TRUE(message.starts_with("Failed to decode catalog at " +
                                        (directory.path() / "catalog.json").string() + ": "))
            << document << " -> " << message;
    }
    // Checked only after every document above has failed.
    EXPECT_FALSE(store.isConfigured()) << "nothing installed by a failed configuration";
}

TEST_F(CatalogFixture, AFailedReconfigurationKeepsTheInstalledCatalog) {
    configure(twoProviders);
    // Valid JSON, but gamma's defaultModel q is not among its models, so the whole document is
    // rejected even though alpha and beta would pass.
    std::string third = R"({"providers":[
        {"id":"alpha","endpoint":"x","defaultModel":"n","models":[{"id":"n"}]},
        {"id":"beta","endpoint":"y","defaultModel":"n","models":[{"id":"n"}]},
        {"id":"gamma","endpoint":"z","defaultModel":"q","models":[{"id":"n"}]}]})";
    EXPECT_NE(failure(third), "(configured)");
    // alpha still answers with its endpoint from twoProviders, not x.
    EXPECT_EQ(store.endpoint("alpha"), "https://alpha.example/v1");
}

TEST_F(CatalogFixture, MissingAndUnreadableFilesFailWithTheirMessages) {
    try {
        // The three-argument form looks for name plus extension inside a directory, which here
        // holds no such file.
        store.configure(directory.path(), "model-catalog", "json");
        FAIL();
    } catch (const SharedModelCatalogError& error) {
        EXPECT_EQ(error.kind(), SharedModelCatalogError::Kind::missingCatalog);
        EXPECT_EQ(error.description(),
                  "Failed to locate model-catalog.json in bundle " + directory.path().string());
    }
    // A directory at the catalog path cannot be read as a file, which gives the unreadable kind
    // and the operating system's message.
    std::filesystem::create_directory(directory.path() / "dir.json");
    try {
        store.configure(directory.path() / "dir.json");
        FAIL();
    } catch (const SharedModelCatalogError& error) {
        EXPECT_EQ(error.kind(), SharedModelCatalogError::Kind::unreadableCatalog);
        EXPECT_EQ(error.description(), "Failed to read catalog at " +
                                           (directory.path() / "dir.json").string() + ": Is a directory");
    }
}

TEST_F(CatalogFixture, QueriesBeforeConfigurationOrForUnknownProvidersStopTheProcess) {
    // With the catcher in place, the fatal stop arrives as a FatalErrorRaised exception the test
    // can catch.
    FatalErrorCatcher catcher;
    try {
        store.modelOptions("alpha");
        FAIL();
    } catch (const FatalErrorRaised& stop) {
        EXPECT_STREQ(stop.what(),
                     "SharedModelCatalogStore is not configured. Configure it from the host app or "
                     "runner before using AI providers.");
    }
    configure(twoProviders);
    // This form checks the message and rethrows, so EXPECT_THROW also confirms the exception type.
    EXPECT_THROW(
        {
            try {
                store.modelOptions("gamma");
            } catch (const FatalErrorRaised& stop) {
                EXPECT_STREQ(stop.what(), "No models found for provider gamma in model-catalog.json");
                throw;
            }
        },
        FatalErrorRaised);
    try {
        store.defaultModel("gamma");
        FAIL();
    } catch (const FatalErrorRaised& stop) {
        EXPECT_STREQ(stop.what(), "No defaultModel found for provider gamma in model-catalog.json");
    }
    try {
        store.endpoint("gamma");
        FAIL();
    } catch (const FatalErrorRaised& stop) {
        EXPECT_STREQ(stop.what(), "No endpoint found for provider gamma in model-catalog.json");
    }
}

// Loads the catalog shipped with the program and checks it against every provider in the built-in
// registry.
TEST(ShippedCatalogTest, ListsEveryRegistryProviderWithAValidDefaultAndEndpoint) {
    SharedModelCatalogStore store;
    store.configure(TestSupport::shippedCatalogPath().parent_path(), "model-catalog", "json");
    for (const auto& provider : AIProviderRegistry::builtInProviders()) {
        const std::string id = provider->id();
        auto models = store.modelOptions(id);
        EXPECT_NE(std::find(models.begin(), models.end(), store.defaultModel(id)), models.end()) << id;
        std::string text = store.endpoint(id);
        // An endpoint may hold a {model} placeholder; it is replaced by the first listed model so
        // the text can be parsed as a URL, and 7 is the length of "{model}".
        if (auto at = text.find("{model}"); at != std::string::npos) {
            text.replace(at, 7, models.front());
        }
        auto endpoint = URL::parse(text);
        ASSERT_TRUE(endpoint) << id;
        EXPECT_EQ(endpoint->scheme, "https") << id;
        // Every shipped provider must also have a key-documentation link that parses.
        EXPECT_TRUE(store.apiKeyDocsURL(id)) << id;
    }
    EXPECT_NE(store.endpoint("google").find("{model}"), std::string::npos);
    EXPECT_EQ(store.endpoint("openai-pro-plus"), "https://chatgpt.com/backend-api/codex/responses");
}

} // namespace
