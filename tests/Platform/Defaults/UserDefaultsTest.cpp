/*
 * Runs the same round-trip checks on the settings-file defaults and the in-memory defaults, then
 * tests the shortcut store built on the defaults. Values of each type are written and read back,
 * including keys with commas, slashes and dots. Registered defaults act only as fallbacks and are
 * not saved. The shortcut store writes each shortcut under a prefixed key, signals only on a real
 * change, and gives nullopt for text it cannot parse.
 */
#include "Platform/Defaults/InMemoryUserDefaults.h"
#include "Platform/Defaults/SettingsFileUserDefaults.h"
#include "Platform/Shortcuts/DefaultsShortcutStore.h"
#include "Support/TestEnvironment.h"

#include <QString>
#include <gtest/gtest.h>

using namespace Platform;

namespace {

// The same expectations hold for the settings file and the in-memory fake.
void expectTypedValuesRoundTrip(UserDefaults& defaults) {
    // All values are stored before registerDefaults is called, so the stored-value-wins check
    // later has a stored value to beat.
    defaults.setString("ai_provider_current", "anthropic");
    defaults.setBool("did_complete_onboarding", true);
    defaults.setInteger("count", -42);
    const std::string json = "[{\"command\":\"a, b\",\"instruction\":\"@at = sign; semi\"}]";
    defaults.setData("user_commands", UserDefaults::Data(json.begin(), json.end()));
    defaults.setString("openrouter_model_thinking_level.openai/gpt-4o", "high");
    defaults.setString("with, comma", "a, b");

    EXPECT_EQ(defaults.string("ai_provider_current"), "anthropic");
    EXPECT_EQ(defaults.boolean("did_complete_onboarding"), true);
    EXPECT_EQ(defaults.integer("count"), -42);
    auto data = defaults.data("user_commands");
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data->begin(), data->end()), json);
    EXPECT_EQ(defaults.string("openrouter_model_thinking_level.openai/gpt-4o"), "high");
    EXPECT_EQ(defaults.string("with, comma"), "a, b");
    EXPECT_EQ(defaults.string("missing"), std::nullopt);
    // A string value read as a Boolean gives nullopt, not a converted value.
    EXPECT_EQ(defaults.boolean("ai_provider_current"), std::nullopt);

    defaults.registerDefaults(
        {{"launch_at_login_enabled", true}, {"ai_provider_current", std::string("xai")}});
    EXPECT_EQ(defaults.boolean("launch_at_login_enabled"), true);
    // A registered default can be read, but contains reports false because nothing was stored
    // under that key.
    EXPECT_FALSE(defaults.contains("launch_at_login_enabled"));
    EXPECT_EQ(defaults.string("ai_provider_current"), "anthropic")
        << "a stored value wins over a registered one";
    defaults.remove("ai_provider_current");
    EXPECT_FALSE(defaults.contains("ai_provider_current"));
    // Once the stored value is removed, the registered one shows through.
    EXPECT_EQ(defaults.string("ai_provider_current"), "xai");
}

TEST(UserDefaultsTest, TheSettingsFileKeepsEveryTypeAcrossInstances) {
    TestSupport::TemporaryDirectory directory;
    QString path = QString::fromStdString((directory.path() / "Vellicor" / "Vellicor.conf").string());
    {
        SettingsFileUserDefaults defaults(path);
        expectTypedValuesRoundTrip(defaults);
    }
    // A later run reads the file: texts and data come back, Booleans and numbers from their text.
    SettingsFileUserDefaults later(path);
    EXPECT_EQ(later.boolean("did_complete_onboarding"), true);
    EXPECT_EQ(later.integer("count"), -42);
    EXPECT_EQ(later.string("with, comma"), "a, b");
    auto data = later.data("user_commands");
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data->begin(), data->end()),
              "[{\"command\":\"a, b\",\"instruction\":\"@at = sign; semi\"}]");
    EXPECT_EQ(later.boolean("launch_at_login_enabled"), std::nullopt) << "registrations are not persisted";
    EXPECT_EQ(later.string("ai_provider_current"), std::nullopt);
}

TEST(UserDefaultsTest, TheFakeBehavesLikeTheFile) {
    InMemoryUserDefaults defaults;
    expectTypedValuesRoundTrip(defaults);
}

// XDG_CONFIG_HOME is saved and restored afterwards, so later tests see the environment they
// started with.
TEST(UserDefaultsTest, TheStandardFileIsUnderTheConfigHome) {
    QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "/tmp/vellicor-config-home");
    EXPECT_EQ(SettingsFileUserDefaults::standardPath(), "/tmp/vellicor-config-home/Vellicor/Vellicor.conf");
    // isNull tells an unset variable from one set to empty, so an unset one is unset again.
    saved.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", saved);
}

TEST(ShortcutStoreTest, RecordsReadsAndClearsNamedShortcutsInTheDefaults) {
    TestSupport::TemporaryDirectory directory;
    QString path = QString::fromStdString((directory.path() / "Vellicor.conf").string());
    auto defaults = std::make_shared<SettingsFileUserDefaults>(path);
    DefaultsShortcutStore store(defaults);
    std::vector<std::string> changes;
    QObject::connect(&store, &ShortcutStore::shortcutChanged,
                     [&](const QString& name) { changes.push_back(name.toStdString()); });

    auto ctrlAltE = KeyboardShortcut{Qt::Key_E, Qt::ControlModifier | Qt::AltModifier};
    EXPECT_EQ(ctrlAltE.portableText(), "Ctrl+Alt+E");
    store.setShortcut("userCommandShortcut_A", ctrlAltE);
    // Setting the same shortcut again emits no signal, so changes lists this name only once for
    // both calls.
    store.setShortcut("userCommandShortcut_A", ctrlAltE); // unchanged: no signal
    store.setShortcut("toggleVellicor", KeyboardShortcut::fromPortableText("Alt+Space"));
    EXPECT_EQ(defaults->string("KeyboardShortcuts_userCommandShortcut_A"), "Ctrl+Alt+E");

    // A second store over a fresh defaults instance reads the file the first one wrote.
    DefaultsShortcutStore reopened(std::make_shared<SettingsFileUserDefaults>(path));
    EXPECT_EQ(reopened.shortcut("userCommandShortcut_A"), ctrlAltE);
    EXPECT_EQ(reopened.shortcut("toggleVellicor")->portableText(), "Alt+Space");
    EXPECT_EQ(reopened.shortcut("unknown"), std::nullopt);

    store.clearShortcut("userCommandShortcut_A");
    // Clearing an already cleared shortcut emits nothing, which leaves three signals in all.
    store.clearShortcut("userCommandShortcut_A");
    EXPECT_EQ(store.shortcut("userCommandShortcut_A"), std::nullopt);
    EXPECT_EQ(changes,
              (std::vector<std::string>{"userCommandShortcut_A", "toggleVellicor", "userCommandShortcut_A"}));

    // A stored text holding two comma-separated shortcuts does not parse as one, so the read gives
    // nullopt.
    defaults->setString("KeyboardShortcuts_broken", "Ctrl+Alt+E, Ctrl+X");
    EXPECT_EQ(store.shortcut("broken"), std::nullopt);
    EXPECT_EQ(KeyboardShortcut::fromPortableText(""), std::nullopt);
}

} // namespace
