// The Settings pages on the real desktop: real key grabs on the X server, another X client
// holding a combination, the session's real Secret Service, keys typed with xdotool.
#include "DezodiduvOdar/KeychainCache.h"
#include "DezodiduvOdar/KeychainStore.h"
#include "DezodiduvOdar/Uuid.h"
#include "Platform/KeyGrabs/X11KeyGrabService.h"
#include "Platform/Secrets/LibsecretSecretStore.h"
#include "Support/InstalledApplication.h"
#include "Support/X11TestClient.h"
#include "Vellicor/App/VellicorCommands.h"
#include "Vellicor/Settings/AIProvidersPreferencesPage.h"
#include "Vellicor/Settings/CommandsPreferencesPage.h"
#include "Vellicor/Settings/GeneralPreferencesPage.h"
#include "Vellicor/Settings/SettingsWindowTestRig.h"
#include "Vellicor/Shortcuts/GlobalCommandShortcutsController.h"
#include "Vellicor/Shortcuts/ShortcutOwners.h"
#include "Vellicor/Shortcuts/ShortcutRecorder.h"

#include <QLineEdit>
#include <QProcess>
#include <QThread>
#include <future>
#include <gtest/gtest.h>
#include <optional>

using namespace Vellicor;
using namespace std::chrono_literals;
using TestSupport::processEventsUntil;

namespace {

constexpr std::uint32_t keysymSpace = 0x20;
constexpr std::uint32_t keysymK = 0x6b;
constexpr std::uint16_t controlMask = 0x4;
constexpr std::uint16_t mod1Mask = 0x8; // Alt

void xdotool(const QStringList& arguments) {
    QProcess process;
    process.start("xdotool", arguments);
    ASSERT_TRUE(processEventsUntil([&] { return process.state() == QProcess::NotRunning; }, 10s));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

void activate(QWidget& window) {
    window.show();
    window.raise();
    window.activateWindow();
    ASSERT_TRUE(processEventsUntil([&] { return window.isActiveWindow(); }, 10s));
}

// Another program holds Alt+Space: the recorder says so in words; recording Ctrl+Alt+Space
// with real key presses makes the shortcut work, and a press of it arrives.
TEST(SettingsWindowDesktopTest, AShortcutHeldByAnotherClientIsReportedAndReRecordingMakesItWork) {
    TestSupport::guiApplication();
    TestSupport::useShippedCatalog();
    TestSupport::X11TestClient other;
    ASSERT_TRUE(other.connected());
    TestSupport::ScopedKeyGrab binding(other, other.keycodeFor(keysymSpace), mod1Mask);
    ASSERT_TRUE(binding.held());

    TestSupport::TestSettings settings;
    Platform::X11KeyGrabService grabs;
    GlobalShortcutFacility facility(*settings.shortcuts, grabs, settings.logger);
    int presses = 0;
    auto listening = facility.onKeyDown("toggleVellicor", [&] { ++presses; });
    facility.setShortcut("toggleVellicor", Platform::KeyboardShortcut{Qt::Key_Space, Qt::AltModifier});

    SettingsContext context;
    context.settings = settings.store();
    context.shortcuts = &facility;
    GeneralPreferencesPage page(context);
    page.resize(620, 540);
    ShortcutRecorder* recorder = page.toggleRecorder();
    ASSERT_TRUE(processEventsUntil([&] { return !recorder->problemText().isEmpty(); }, 10s));
    EXPECT_EQ(recorder->problemText(), "Alt+Space: Another program already uses this shortcut.");

    activate(page);
    SettingsTestRig::click(recorder->field());
    ASSERT_TRUE(recorder->field()->isRecording());
    xdotool({"key", "--clearmodifiers", "ctrl+alt+space"});
    ASSERT_TRUE(processEventsUntil([&] { return !recorder->field()->isRecording(); }, 10s));
    EXPECT_EQ(recorder->field()->text(), "Ctrl+Alt+Space");
    ASSERT_TRUE(processEventsUntil([&] { return recorder->problemText().isEmpty(); }, 10s))
        << recorder->problemText().toStdString();
    EXPECT_EQ(facility.grabStatus("toggleVellicor"), Platform::KeyGrabStatus::active);

    xdotool({"key", "ctrl+alt+space"});
    EXPECT_TRUE(processEventsUntil([&] { return presses == 1; }, 10s));
}

// Real presses in the recorder: a chord another of Vellicor's shortcuts records is refused and
// the field goes on recording, showing that it does; then Ctrl+, (which opens Settings from any
// other place in the application) is recorded like any chord.
TEST(SettingsWindowDesktopTest, TheRecorderGoesOnAfterARefusalAndRecordsCtrlComma) {
    TestSupport::guiApplication();
    TestSupport::useShippedCatalog();
    TestSupport::TestSettings settings;
    Platform::X11KeyGrabService grabs;
    GlobalShortcutFacility facility{*settings.shortcuts, grabs, settings.logger};
    facility.setOwners([store = settings.store()] { return shortcutOwners(store); });
    std::string eng;
    for (const UserCommand& command : settings.store().loadCommands()) { // the defaults
        if (command.command == "eng") {
            eng = command.shortcutName();
        }
    }
    ASSERT_EQ(settings.shortcuts->shortcut(eng),
              (Platform::KeyboardShortcut{Qt::Key_E, Qt::ControlModifier | Qt::AltModifier}));
    SettingsContext context;
    context.settings = settings.store();
    context.shortcuts = &facility;
    std::vector<QString> settingsOpened;
    VellicorCommands commands([&](const QString& source) { settingsOpened.push_back(source); });
    GeneralPreferencesPage page(context);
    page.resize(620, 540);
    activate(page);
    ShortcutRecorder& recorder = *page.toggleRecorder();

    SettingsTestRig::click(recorder.field());
    ASSERT_TRUE(recorder.field()->isRecording());
    EXPECT_EQ(recorder.field()->text(), "Type shortcut");
    xdotool({"key", "--clearmodifiers", "ctrl+alt+e"});
    ASSERT_TRUE(processEventsUntil([&] { return !recorder.problemText().isEmpty(); }, 10s));
    EXPECT_EQ(recorder.problemText(), "Ctrl+Alt+E is already used by \u201ceng\u201d.");
    EXPECT_TRUE(recorder.field()->isRecording());
    EXPECT_EQ(recorder.field()->text(), "Type shortcut");

    xdotool({"key", "--clearmodifiers", "ctrl+comma"});
    ASSERT_TRUE(processEventsUntil([&] { return !recorder.field()->isRecording(); }, 10s))
        << "the chord never reached the recorder";
    EXPECT_EQ(settings.shortcuts->shortcut("toggleVellicor"),
              (Platform::KeyboardShortcut{Qt::Key_Comma, Qt::ControlModifier}));
    EXPECT_EQ(recorder.field()->text(), "Ctrl+,");
    EXPECT_EQ(recorder.problemText(), "");
    EXPECT_TRUE(settingsOpened.empty()) << "Settings opened instead";
}

// Another X client holds Ctrl+Alt+K as its own shortcut, let go when the test ends whatever it
// asserted; the key grabs and the facility are the real ones.
class RecorderDesktopTest : public testing::Test {
protected:
    void SetUp() override {
        TestSupport::useShippedCatalog();
        ASSERT_TRUE(other.connected());
        binding.emplace(other, other.keycodeFor(keysymK), controlMask | mod1Mask);
        ASSERT_TRUE(binding->held());
        context.settings = settings.store();
        context.shortcuts = &facility;
    }

    // While the recorder records it holds the whole keyboard, so the chord typed with real key
    // presses reaches it and not the other client; the refused grab shows under the field, and
    // once recording ends the other client gets its chord again. The recorder also gives the
    // keyboard back when its window loses the focus.
    void expectAChordHeldElsewhereIsRecordedAndReported(QWidget& page, ShortcutRecorder& recorder) {
        activate(page);
        SettingsTestRig::click(recorder.field());
        ASSERT_TRUE(recorder.field()->isRecording());
        EXPECT_TRUE(grabs.holdsKeyboard());
        xdotool({"key", "--clearmodifiers", "ctrl+alt+k"});
        ASSERT_TRUE(processEventsUntil([&] { return !recorder.field()->isRecording(); }, 10s))
            << "the chord never reached the recorder";
        EXPECT_FALSE(grabs.holdsKeyboard());
        EXPECT_EQ(recorder.field()->text(), "Ctrl+Alt+K");
        EXPECT_TRUE(processEventsUntil([&] { return !recorder.problemText().isEmpty(); }, 10s));
        EXPECT_EQ(recorder.problemText(), "Ctrl+Alt+K: Another program already uses this shortcut.");
        EXPECT_TRUE(recorder.problemLabel()->isVisible());
        EXPECT_EQ(other.takeKeyPresses(), 0);

        // Not recording: the other client's grab takes the chord, as before.
        xdotool({"key", "ctrl+alt+k"});
        EXPECT_TRUE(processEventsUntil([&] { return other.takeKeyPresses() > 0; }, 10s));

        // Recording again, then the window loses the focus: the keyboard goes back with it.
        SettingsTestRig::click(recorder.field());
        ASSERT_TRUE(recorder.field()->isRecording());
        EXPECT_TRUE(grabs.holdsKeyboard());
        QWidget elsewhere;
        elsewhere.setWindowTitle("Elsewhere");
        elsewhere.resize(200, 100);
        activate(elsewhere);
        EXPECT_TRUE(processEventsUntil([&] { return !recorder.field()->isRecording(); }, 10s));
        EXPECT_FALSE(grabs.holdsKeyboard());
    }

    QApplication& application = TestSupport::guiApplication();
    TestSupport::X11TestClient other;
    std::optional<TestSupport::ScopedKeyGrab> binding;
    TestSupport::TestSettings settings;
    Platform::X11KeyGrabService grabs;
    GlobalShortcutFacility facility{*settings.shortcuts, grabs, settings.logger};
    SettingsContext context;
};

TEST_F(RecorderDesktopTest, TheToggleRecorderTakesAChordAnotherClientHoldsAndSaysSo) {
    auto listening = facility.onKeyDown("toggleVellicor", [] {});
    facility.setShortcut("toggleVellicor", Platform::KeyboardShortcut{Qt::Key_Space, Qt::AltModifier});
    GeneralPreferencesPage page(context);
    page.resize(620, 540);
    expectAChordHeldElsewhereIsRecordedAndReported(page, *page.toggleRecorder());
}

TEST_F(RecorderDesktopTest, ACommandsRecorderTakesAChordAnotherClientHoldsAndSaysSo) {
    const UserCommand stored{DezodiduvOdar::Uuid::generate(), "kk", "do kk", CommandAction::showOutput};
    settings.store().saveCommands({stored});
    auto listening = facility.onKeyDown(stored.shortcutName(), [] {});
    CommandsPreferencesPage page(context);
    page.resize(620, 540);
    ASSERT_NE(page.editor(), nullptr);
    expectAChordHeldElsewhereIsRecordedAndReported(page, *page.editor()->recorder());
    EXPECT_EQ(settings.shortcuts->shortcut(stored.shortcutName()),
              (Platform::KeyboardShortcut{Qt::Key_K, Qt::ControlModifier | Qt::AltModifier}));
}

// The chord is recorded while another program holds it, and the warning shows; that program
// lets go: within a few seconds the shortcut is taken, the log says so, the warning goes, and a
// real press arrives without recording it again.
TEST_F(RecorderDesktopTest, AShortcutRecordedWhileHeldElsewhereWorksOnceItsHolderLetsGo) {
    const UserCommand stored{DezodiduvOdar::Uuid::generate(), "kk", "do kk", CommandAction::showOutput};
    settings.store().saveCommands({stored});
    int presses = 0;
    auto listening = facility.onKeyDown(stored.shortcutName(), [&] { ++presses; });
    CommandsPreferencesPage page(context);
    page.resize(620, 540);
    ASSERT_NE(page.editor(), nullptr);
    ShortcutRecorder& recorder = *page.editor()->recorder();
    activate(page);
    SettingsTestRig::click(recorder.field());
    ASSERT_TRUE(recorder.field()->isRecording());
    xdotool({"key", "--clearmodifiers", "ctrl+alt+k"});
    ASSERT_TRUE(processEventsUntil([&] { return !recorder.field()->isRecording(); }, 10s));
    ASSERT_TRUE(processEventsUntil([&] { return !recorder.problemText().isEmpty(); }, 10s));
    EXPECT_EQ(recorder.problemText(), "Ctrl+Alt+K: Another program already uses this shortcut.");

    binding->release();
    EXPECT_TRUE(processEventsUntil([&] { return recorder.problemText().isEmpty(); }, 30s))
        << recorder.problemText().toStdString();
    EXPECT_TRUE(settings.logger.contains("INFO Global shortcut Ctrl+Alt+K for \"" + stored.shortcutName() +
                                         "\" is active."));
    xdotool({"key", "ctrl+alt+k"});
    EXPECT_TRUE(processEventsUntil([&] { return presses == 1; }, 10s));
    EXPECT_EQ(other.takeKeyPresses(), 0);
}

// Recording, with real key presses, a chord another of the shortcuts records is refused with its
// owner's name, for a command and for Show Vellicor, and every record stays; one real press of
// the chord then runs exactly one action.
TEST(SettingsWindowDesktopTest, AChordAnotherShortcutRecordsIsRefusedAndOnePressRunsOneAction) {
    TestSupport::guiApplication();
    TestSupport::useShippedCatalog();
    TestSupport::TestSettings settings;
    const Platform::KeyboardShortcut altSpace{Qt::Key_Space, Qt::AltModifier};
    const Platform::KeyboardShortcut ctrlAltE{Qt::Key_E, Qt::ControlModifier | Qt::AltModifier};
    const UserCommand eng{DezodiduvOdar::Uuid::generate(), "eng", "translate to English",
                          CommandAction::showOutput};
    const UserCommand sum{DezodiduvOdar::Uuid::generate(), "sum", "summarize", CommandAction::showOutput};
    settings.store().saveCommands({eng, sum});
    settings.shortcuts->setShortcut(eng.shortcutName(), ctrlAltE);
    settings.shortcuts->setShortcut(ShortcutName::toggleVellicor, altSpace);

    Platform::X11KeyGrabService grabs;
    GlobalShortcutFacility facility(*settings.shortcuts, grabs, settings.logger);
    facility.setOwners([store = settings.store()] { return shortcutOwners(store); });
    std::vector<std::string> runs;
    auto toggle = facility.onKeyDown(ShortcutName::toggleVellicor, [&] { runs.push_back("Show Vellicor"); });
    GlobalCommandShortcutsController commands(
        settings.store(), facility, [&](const UserCommand& command) { runs.push_back(command.command); },
        &settings.logger);
    SettingsContext context;
    context.settings = settings.store();
    context.shortcuts = &facility;

    const auto recordWithKeys = [](QWidget& page, ShortcutRecorder& recorder) {
        activate(page);
        SettingsTestRig::click(recorder.field());
        ASSERT_TRUE(recorder.field()->isRecording());
        xdotool({"key", "--clearmodifiers", "ctrl+alt+e"});
        ASSERT_TRUE(processEventsUntil([&] { return !recorder.problemText().isEmpty(); }, 10s));
        EXPECT_EQ(recorder.problemText(), "Ctrl+Alt+E is already used by \u201ceng\u201d.");
        EXPECT_TRUE(recorder.field()->isRecording()) << "the next chord counts";
        xdotool({"key", "Escape"}); // the user gives up: the refusal stays said
        ASSERT_TRUE(processEventsUntil([&] { return !recorder.field()->isRecording(); }, 10s));
        EXPECT_EQ(recorder.problemText(), "Ctrl+Alt+E is already used by \u201ceng\u201d.");
        EXPECT_TRUE(recorder.problemLabel()->isVisible());
    };
    {
        CommandsPreferencesPage page(context);
        page.resize(620, 540);
        page.select(sum.id);
        ASSERT_NE(page.editor(), nullptr);
        recordWithKeys(page, *page.editor()->recorder());
        EXPECT_EQ(page.editor()->recorder()->field()->text(), "");
    }
    {
        GeneralPreferencesPage page(context);
        page.resize(620, 540);
        recordWithKeys(page, *page.toggleRecorder());
        EXPECT_EQ(page.toggleRecorder()->field()->text(), "Alt+Space");
    }
    EXPECT_EQ(settings.shortcuts->shortcut(sum.shortcutName()), std::nullopt);
    EXPECT_EQ(settings.shortcuts->shortcut(eng.shortcutName()), ctrlAltE);
    EXPECT_EQ(settings.shortcuts->shortcut(ShortcutName::toggleVellicor), altSpace);

    xdotool({"key", "ctrl+alt+e"});
    ASSERT_TRUE(processEventsUntil([&] { return !runs.empty(); }, 10s));
    // The toggle's press arrives after whatever the first press caused.
    xdotool({"key", "alt+space"});
    ASSERT_TRUE(processEventsUntil([&] { return runs.size() >= 2; }, 10s));
    EXPECT_EQ(runs, (std::vector<std::string>{"eng", "Show Vellicor"}));
}

// A key typed into the OpenAI field reaches the session's Secret Service, and the next request's
// configuration (read on a worker, as the panel does) carries it.
TEST(SettingsWindowDesktopTest, AKeyTypedIntoTheOpenAIFieldLandsInTheSecretServiceAndIsUsedNext) {
    TestSupport::guiApplication();
    TestSupport::useShippedCatalog();
    const std::string service =
        "com.vellicor.Vellicor.test." + DezodiduvOdar::Uuid::generate().lowercaseString();
    auto& secretService = Platform::LibsecretSecretStore::shared();
    auto* guiThread = QThread::currentThread();
    auto keychain = std::make_shared<DezodiduvOdar::KeychainCache>(
        service, secretService, [guiThread] { return QThread::currentThread() != guiThread; });
    TestSupport::TestSettings test;
    SettingsStore::Services services = test.services();
    services.keychain = keychain;
    services.openAIProPlusAuth = std::make_shared<CachedSessionSource>(keychain);
    SettingsStore settings(services);
    settings.defaults().setString(SettingsKeys::currentProvider, "openai");

    auto client = std::make_shared<Platform::RecordingAnalyticsClient>();
    AppAnalytics analytics(client, settings, "APP-ID");
    AccountSignIn signIn(nullptr, settings, analytics);
    SettingsContext context;
    context.settings = settings;
    context.analytics = &analytics;
    context.signIn = &signIn;
    AIProvidersPreferencesPage page(context);
    page.resize(620, 540);
    page.selectProvider("openai");
    activate(page);
    QLineEdit* field = page.editor()->apiKeyField();
    field->setFocus();
    ASSERT_TRUE(processEventsUntil([&] { return field->hasFocus(); }));
    const std::string key = "sk-typed-" + DezodiduvOdar::Uuid::generate().lowercaseString().substr(0, 8);
    xdotool({"type", "--delay", "20", QString::fromStdString(key)});
    ASSERT_TRUE(processEventsUntil([&] { return field->text().toStdString() == key; }, 15s));
    ASSERT_TRUE(keychain->waitUntilIdle(30s));

    TestSupport::RecordingLogger logger;
    DezodiduvOdar::KeychainStore direct(service, logger, secretService);
    EXPECT_EQ(direct.read("openai_api_key"), key);
    auto config =
        std::async(std::launch::async, [&settings] { return SettingsStore(settings).loadConfig().config; });
    ASSERT_EQ(config.wait_for(30s), std::future_status::ready);
    const auto loaded = config.get();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->providerID, "openai");
    EXPECT_EQ(loaded->apiKey, key);
    direct.remove("openai_api_key");
    EXPECT_TRUE(ProviderSettingsModel::waitForKeyReads(30s));
}

} // namespace
