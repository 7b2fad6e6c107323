#include "Vellicor/Settings/SettingsStore.h"

#include "DezodiduvOdar/AIProviderRegistry.h"
#include "Support/TestSettings.h"
#include "Vellicor/App/NotificationCenter.h"

#include <gtest/gtest.h>

using namespace Vellicor;
using DezodiduvOdar::AIProviderRegistry;
using DezodiduvOdar::ThinkingLevel;

namespace {

const DezodiduvOdar::AIProvider& provider(const std::string& id) {
    return *AIProviderRegistry::shared().provider(id);
}

std::string text(const std::optional<Platform::UserDefaults::Data>& data) {
    return data ? std::string(data->begin(), data->end()) : "<none>";
}

// Counts userCommandsDidChange while alive.
class ChangeCounter {
public:
    ChangeCounter() {
        connection_ = QObject::connect(&NotificationCenter::shared(),
                                       &NotificationCenter::userCommandsDidChange, [this] { ++count; });
    }
    ~ChangeCounter() { QObject::disconnect(connection_); }
    int count = 0;

private:
    QMetaObject::Connection connection_;
};

class SettingsStoreTest : public testing::Test {
protected:
    void SetUp() override { TestSupport::useShippedCatalog(); }
    TestSupport::TestSettings settings;
};

TEST_F(SettingsStoreTest, NothingStoredMeansTheDefaultProviderAndNoConfiguration) {
    SettingsStore store = settings.store();
    EXPECT_EQ(store.currentProvider().id(), "openai-pro-plus");
    EXPECT_EQ(store.loadConfig().config, std::nullopt);
    EXPECT_EQ(store.model(provider("anthropic")), provider("anthropic").defaultModel());
    EXPECT_EQ(settings.defaults->storedCount(), 0u);
    EXPECT_EQ(store.defaults().boolean(SettingsKeys::launchAtLoginEnabled), true);
    EXPECT_FALSE(store.defaults().contains(SettingsKeys::launchAtLoginEnabled));
}

struct FallbackCase {
    const char* name;
    std::optional<std::string> storedCurrent;
    std::map<std::string, std::string> keys; // account -> key
    bool signedIn;
    std::optional<std::string> expectedProvider;
    std::optional<std::string> expectedStoredCurrent;
};

TEST_F(SettingsStoreTest, LoadConfigFallsBackToTheFirstConfiguredProviderAndMakesItCurrent) {
    const std::vector<FallbackCase> cases = {
        {"current configured: answered, nothing written",
         "anthropic",
         {{"anthropic_api_key", "sk-ant"}},
         false,
         "anthropic",
         "anthropic"},
        {"current unconfigured: next configured",
         "openai",
         {{"anthropic_api_key", "sk-ant"}},
         false,
         "anthropic",
         "anthropic"},
        {"walk starts at the account provider",
         "anthropic",
         {{"openai_api_key", "sk-o"}},
         true,
         "openai-pro-plus",
         "openai-pro-plus"},
        {"walk skips the current provider", "openai-pro-plus", {{"xai_api_key", "xk"}}, false, "xai", "xai"},
        {"default provider when nothing stored",
         std::nullopt,
         {{"google_api_key", "gk"}},
         true,
         "openai-pro-plus",
         std::nullopt},
        {"unknown id kept while the default is configured", "bogus", {}, true, "openai-pro-plus", "bogus"},
        {"unknown id replaced by the fallback",
         "bogus",
         {{"openrouter_api_key", "or"}},
         false,
         "openrouter",
         "openrouter"},
        {"an empty key is no key", "openai", {{"openai_api_key", ""}}, false, std::nullopt, "openai"},
        {"nothing configured: none, nothing written", "google", {}, false, std::nullopt, "google"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        TestSupport::TestSettings local;
        if (row.storedCurrent) {
            local.defaults->setString(SettingsKeys::currentProvider, *row.storedCurrent);
        }
        for (const auto& [account, key] : row.keys) {
            local.putSecret(account, key);
        }
        if (row.signedIn) {
            local.putSecret("openai_pro_plus_oauth_session", TestSupport::accountSessionJSON(1.0));
        }
        SettingsStore store = local.store();
        auto config = store.loadConfig().config;
        ASSERT_EQ(config.has_value(), row.expectedProvider.has_value());
        if (config) {
            const auto& expected = provider(*row.expectedProvider);
            EXPECT_EQ(config->providerID, expected.id());
            EXPECT_EQ(config->model, expected.defaultModel());
            bool oauth = expected.id() == "openai-pro-plus";
            EXPECT_EQ(config->apiKey, oauth ? "oauth-session" : row.keys.at(expected.apiKeyAccount()));
            // The second call answers the same without another fallback.
            EXPECT_EQ(store.loadConfig().config, config);
        }
        EXPECT_EQ(local.defaults->string(SettingsKeys::currentProvider), row.expectedStoredCurrent);
    }
}

TEST_F(SettingsStoreTest, ModelsAreTrimmedAndBlankMeansTheCatalogDefault) {
    SettingsStore store = settings.store();
    const auto& openai = provider("openai");
    settings.defaults->setString("openai_model", " gpt-5-mini\n");
    EXPECT_EQ(store.model(openai), "gpt-5-mini");
    settings.defaults->setString("openai_model", " \t\n ");
    EXPECT_EQ(store.model(openai), openai.defaultModel());
    settings.defaults->setString("openai_model",
                                 "\xE2\x80\x83my-model\xE2\x80\xA8"); // em space, line separator
    EXPECT_EQ(store.model(openai), "my-model");
}

TEST_F(SettingsStoreTest, ThinkingLevelsAreKeptPerProviderAndModel) {
    SettingsStore store = settings.store();
    const auto& openai = provider("openai");
    store.saveThinkingLevel(ThinkingLevel::high, openai, "gpt-5");
    EXPECT_EQ(settings.defaults->string("openai_model_thinking_level.gpt-5"), "high");
    EXPECT_EQ(store.thinkingLevel(openai, "gpt-5"), ThinkingLevel::high);
    EXPECT_EQ(store.thinkingLevel(openai, "gpt-5-mini"), std::nullopt);
    EXPECT_EQ(store.thinkingLevel(provider("xai"), "gpt-5"), std::nullopt);
    settings.defaults->setString("openai_model_thinking_level.gpt-5", "High");
    EXPECT_EQ(store.thinkingLevel(openai, "gpt-5"), std::nullopt);

    // The configuration carries the level of the model in use.
    settings.defaults->setString("openai_model", "gpt-5-mini ");
    settings.defaults->setString("openai_model_thinking_level.gpt-5-mini", "low");
    settings.putSecret("openai_api_key", "sk-o");
    EXPECT_EQ(store.loadConfig(openai), (AppConfig{"openai", "sk-o", "gpt-5-mini", ThinkingLevel::low}));
}

// A provider whose key used to live under another account.
class MovedKeyProvider final : public DezodiduvOdar::AIProvider {
public:
    std::string id() const override { return "moved"; }
    std::string displayName() const override { return "Moved"; }
    std::vector<std::string> modelOptions() const override { return {"m1"}; }
    std::string defaultModel() const override { return "m1"; }
    std::string apiKeyAccount() const override { return "moved_api_key"; }
    std::string modelKey() const override { return "moved_model"; }
    std::vector<std::string> legacyApiKeyAccounts() const override {
        return {"old_empty", "old_key", "older_key"};
    }
    DezodiduvOdar::AIRequestResult sendRequest(DezodiduvOdar::AIClient&,
                                               const DezodiduvOdar::AIRequestContext&,
                                               const DezodiduvOdar::PartialResponseHandler&,
                                               std::stop_token) const override {
        return {};
    }
};

TEST_F(SettingsStoreTest, KeysOfLegacyAccountsAreCopiedAndTheLegacyItemStays) {
    AIProviderRegistry registry(AIProviderRegistry::ProviderList{std::make_shared<MovedKeyProvider>()},
                                "moved");
    TestSupport::TestSettings local(&registry);
    local.putSecret("old_empty", "");
    local.putSecret("old_key", "sk-legacy");
    local.putSecret("older_key", "sk-oldest");
    SettingsStore store = local.store();
    const auto& moved = registry.defaultProvider();

    EXPECT_EQ(store.readApiKey(moved), "sk-legacy");
    EXPECT_EQ(local.storedSecret("moved_api_key"), "sk-legacy");
    EXPECT_EQ(local.storedSecret("old_key"), "sk-legacy");
    EXPECT_EQ(store.loadConfig().config, (AppConfig{"moved", "sk-legacy", "m1", std::nullopt}));

    // The current account wins once it holds a key; an empty one does not count.
    store.saveApiKey("sk-new", moved);
    EXPECT_EQ(store.readApiKey(moved), "sk-new");
    local.keychain->save("moved_api_key", "");
    EXPECT_EQ(store.readApiKey(moved), "sk-legacy");
}

TEST_F(SettingsStoreTest, SavingAnEmptyKeyDeletesItAndTheAccountProviderIsNeverWritten) {
    SettingsStore store = settings.store();
    store.saveApiKey("sk-a", provider("anthropic"));
    EXPECT_EQ(settings.storedSecret("anthropic_api_key"), "sk-a");
    EXPECT_TRUE(store.hasValidConfig(provider("anthropic")));
    store.saveApiKey("", provider("anthropic"));
    EXPECT_EQ(store.readApiKey(provider("anthropic")), std::nullopt);
    EXPECT_EQ(settings.storedSecret("anthropic_api_key"), std::nullopt);

    settings.putSecret("openai_pro_plus_oauth_session", TestSupport::accountSessionJSON(5));
    store.saveApiKey("sk-x", provider("openai-pro-plus"));
    store.saveApiKey("", provider("openai-pro-plus"));
    EXPECT_EQ(settings.storedSecret("openai_pro_plus_oauth_session"), TestSupport::accountSessionJSON(5));
}

TEST_F(SettingsStoreTest, AStoredSessionConfiguresTheAccountProviderWhateverItsExpiry) {
    const auto& account = provider("openai-pro-plus");
    {
        TestSupport::TestSettings local;
        local.putSecret("openai_pro_plus_oauth_session",
                        TestSupport::accountSessionJSON(1.0)); // expired in 1970
        EXPECT_TRUE(local.store().hasValidConfig(account));
        EXPECT_EQ(local.store().loadConfig(account)->apiKey, "oauth-session");
    }
    {
        TestSupport::TestSettings local;
        local.putSecret("openai_pro_plus_oauth_session", "{\"accessToken\":\"at\"}"); // not a session
        EXPECT_FALSE(local.store().hasValidConfig(account));
        // An API key under the session account is not a session either.
        EXPECT_EQ(local.store().loadConfig(account), std::nullopt);
    }
}

struct ChangeWhileRunningCase {
    const char* name;
    std::string current;
    std::map<std::string, std::string> before; // account -> secret, read once before the change
    std::map<std::string, std::optional<std::string>> change; // account -> new secret, none: cleared
    std::optional<std::string> expectedProvider;
    std::string expectedApiKey;
    std::string expectedCurrent;
};

// Another program replaces or clears a key or the account session after the agent has read it:
// the next configuration formed on a worker uses what the store holds now, falling back to the
// next configured provider in display order as it would at start.
TEST_F(SettingsStoreTest, AKeyOrSessionChangedByAnotherProgramIsWhatTheNextConfigurationUses) {
    const std::string session = TestSupport::accountSessionJSON(1.0);
    const std::vector<ChangeWhileRunningCase> cases = {
        {"key replaced",
         "openai",
         {{"openai_api_key", "sk-old"}},
         {{"openai_api_key", "sk-new"}},
         "openai",
         "sk-new",
         "openai"},
        {"key cleared, nothing else configured",
         "openai",
         {{"openai_api_key", "sk-old"}},
         {{"openai_api_key", std::nullopt}},
         std::nullopt,
         "",
         "openai"},
        {"key cleared, the next configured provider",
         "anthropic",
         {{"anthropic_api_key", "sk-ant"}, {"xai_api_key", "xk"}, {"openrouter_api_key", "or"}},
         {{"anthropic_api_key", std::nullopt}},
         "xai",
         "xk",
         "xai"},
        {"key cleared while the fallback's key was cleared too",
         "anthropic",
         {{"anthropic_api_key", "sk-ant"}, {"xai_api_key", "xk"}, {"openrouter_api_key", "or"}},
         {{"anthropic_api_key", std::nullopt}, {"xai_api_key", std::nullopt}},
         "openrouter",
         "or",
         "openrouter"},
        {"session cleared, the next configured provider",
         "openai-pro-plus",
         {{"openai_pro_plus_oauth_session", session}, {"google_api_key", "gk"}},
         {{"openai_pro_plus_oauth_session", std::nullopt}},
         "google",
         "gk",
         "google"},
        {"session cleared, nothing else configured",
         "openai-pro-plus",
         {{"openai_pro_plus_oauth_session", session}},
         {{"openai_pro_plus_oauth_session", std::nullopt}},
         std::nullopt,
         "",
         "openai-pro-plus"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        TestSupport::TestSettings local;
        local.defaults->setString(SettingsKeys::currentProvider, row.current);
        SettingsStore store = local.store();
        for (const auto& [account, secret] : row.before) {
            local.putSecret(account, secret);
        }
        for (const auto* provider :
             {"openai-pro-plus", "openai", "anthropic", "google", "xai", "openrouter"}) {
            store.hasValidConfig(::provider(provider)); // every secret now in memory
        }
        ASSERT_TRUE(store.loadConfig().config.has_value());

        for (const auto& [account, secret] : row.change) {
            if (secret) {
                local.putSecret(account, *secret);
            } else {
                local.removeSecret(account);
            }
        }
        auto config = store.loadConfig().config;
        ASSERT_EQ(config.has_value(), row.expectedProvider.has_value());
        if (config) {
            EXPECT_EQ(config->providerID, *row.expectedProvider);
            EXPECT_EQ(config->apiKey, row.expectedApiKey);
        }
        EXPECT_EQ(local.defaults->string(SettingsKeys::currentProvider), row.expectedCurrent);
        // The worker's reads brought memory up to date: the GUI thread now answers the same.
        local.guiThread = true;
        EXPECT_EQ(store.loadConfig().config, config);
    }
}

TEST_F(SettingsStoreTest, OnTheGuiThreadKeysNotYetLoadedReadAsAbsentAndAppearOnceLoaded) {
    settings.putSecret("anthropic_api_key", "sk-ant");
    settings.guiThread = true;
    SettingsStore store = settings.store();
    const auto& anthropic = provider("anthropic");
    // Nothing loaded yet: the GUI thread gets an answer at once, without the key.
    EXPECT_EQ(store.readApiKey(anthropic), std::nullopt);
    ASSERT_TRUE(settings.keychain->waitUntilIdle(std::chrono::seconds(10)));
    EXPECT_EQ(store.readApiKey(anthropic), "sk-ant");
}

TEST_F(SettingsStoreTest, ResolvingAShorthandWritesTheDefaultsOnceWithTheirShortcuts) {
    SettingsStore store = settings.store();
    ChangeCounter changes;
    EXPECT_EQ(store.resolveCommand(""), std::nullopt);
    EXPECT_EQ(store.resolveCommand(" \n\t"), std::nullopt);
    EXPECT_EQ(settings.defaults->storedCount(), 0u) << "a blank query must not touch storage";

    EXPECT_EQ(store.resolveCommand("  ENG\n"), "translate to English");
    EXPECT_EQ(changes.count, 1);
    const auto& defaults = SettingsStore::defaultCommands();
    auto stored = text(settings.defaults->data(SettingsKeys::userCommands));
    EXPECT_EQ(
        stored,
        "[{\"id\":\"" + defaults[0].id.uppercaseString() +
            "\",\"command\":\"eng\",\"instruction\":\"translate to English\",\"action\":\"showOutput\"},"
            "{\"id\":\"" +
            defaults[1].id.uppercaseString() +
            "\",\"command\":\"gram\",\"instruction\":\"fix grammar\",\"action\":\"replaceSelection\"}]");
    auto shortcuts = settings.shortcuts->all();
    ASSERT_EQ(shortcuts.size(), 2u);
    EXPECT_EQ(shortcuts.at("userCommandShortcut_" + defaults[0].id.uppercaseString()).portableText(),
              "Ctrl+Alt+E");
    EXPECT_EQ(shortcuts.at("userCommandShortcut_" + defaults[1].id.uppercaseString()).portableText(),
              "Ctrl+Alt+G");

    // Written once: later reads find the list and write nothing.
    EXPECT_EQ(store.resolveCommand("gram"), "fix grammar");
    EXPECT_EQ(store.resolveCommand("eng please"), std::nullopt);
    EXPECT_EQ(store.loadCommands(), defaults);
    EXPECT_EQ(changes.count, 1);
}

TEST_F(SettingsStoreTest, DefaultShortcutsLeaveAShortcutTheUserAlreadyChose) {
    const auto& defaults = SettingsStore::defaultCommands();
    auto mine = Platform::KeyboardShortcut::fromPortableText("Ctrl+Shift+F5");
    settings.shortcuts->setShortcut(defaults[1].shortcutName(), mine);
    settings.store().loadCommands();
    EXPECT_EQ(settings.shortcuts->shortcut(defaults[1].shortcutName()), mine);
    EXPECT_EQ(settings.shortcuts->shortcut(defaults[0].shortcutName())->portableText(), "Ctrl+Alt+E");
}

TEST_F(SettingsStoreTest, ShorthandsMatchInListOrderAndAreNotTrimmed) {
    SettingsStore store = settings.store();
    using DezodiduvOdar::Uuid;
    store.saveCommands({
        {Uuid::generate(), " pad", "with space", CommandAction::showOutput},
        {Uuid::generate(), "Sum", "first", CommandAction::showOutput},
        {Uuid::generate(), "sum", "second", CommandAction::replaceSelection},
        {Uuid::generate(), "\xC3\x84rger", "umlaut", CommandAction::showOutput}, // Ärger
    });
    EXPECT_EQ(store.resolveCommand("SUM"), "first");
    EXPECT_EQ(store.resolveCommand("pad"), std::nullopt);
    EXPECT_EQ(store.resolveCommand("\xC3\xA4rger"), "umlaut");

    store.saveCommands({});
    EXPECT_EQ(store.loadCommands(), std::vector<UserCommand>{}) << "an empty list stays empty";
    EXPECT_EQ(store.resolveCommand("eng"), std::nullopt);
}

TEST_F(SettingsStoreTest, SavingClearsTheShortcutsOfRemovedCommandsAndAlwaysPosts) {
    SettingsStore store = settings.store();
    ChangeCounter changes;
    auto commands = store.loadCommands();
    ASSERT_EQ(commands.size(), 2u);
    std::string gramShortcut = commands[1].shortcutName();
    ASSERT_TRUE(settings.shortcuts->shortcut(gramShortcut));

    int cleared = 0;
    QObject::connect(settings.shortcuts.get(), &Platform::ShortcutStore::shortcutChanged,
                     [&](const QString& name) { cleared += name.toStdString() == gramShortcut; });
    std::vector<UserCommand> kept = {commands[0]};
    store.saveCommands(kept);
    EXPECT_EQ(settings.shortcuts->shortcut(gramShortcut), std::nullopt);
    EXPECT_TRUE(settings.shortcuts->shortcut(commands[0].shortcutName()));
    store.saveCommands(kept);
    EXPECT_EQ(cleared, 1);
    EXPECT_EQ(changes.count, 3);
}

TEST_F(SettingsStoreTest, UnreadableSavedCommandsAreKeptAsideAndLoggedOnce) {
    const std::string unreadable = "[{\"command\":\"fix\",\"instruction\":\"fix it\",\"action\":\"shout\"}]";
    settings.defaults->setData(SettingsKeys::userCommands, {unreadable.begin(), unreadable.end()});
    SettingsStore store = settings.store();

    EXPECT_EQ(store.loadCommands(), SettingsStore::defaultCommands());
    EXPECT_EQ(text(settings.defaults->data("user_commands_backup")), unreadable);
    EXPECT_EQ(store.loadCommands(), SettingsStore::defaultCommands());
    ASSERT_EQ(settings.logger.lines().size(), 1u);
    EXPECT_EQ(
        settings.logger.lines()[0],
        "ERROR Saved commands could not be read (Saved command 1 has an unknown action.); kept them under "
        "\"user_commands_backup\" and wrote the default commands.");

    // A second unreadable value does not replace the first backup, also when a save meets it.
    settings.defaults->setString(SettingsKeys::userCommands, "not json");
    store.saveCommands({});
    EXPECT_EQ(text(settings.defaults->data("user_commands_backup")), unreadable);
    EXPECT_EQ(text(settings.defaults->data("user_commands_backup_2")), "not json");
    EXPECT_EQ(settings.logger.lines().size(), 2u);
    EXPECT_EQ(store.loadCommands(), std::vector<UserCommand>{});
}

} // namespace
