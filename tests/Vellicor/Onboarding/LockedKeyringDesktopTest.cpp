// The setup's provider step over the session's real Secret Service with the login keyring
// locked: the keyring's prompter (started on demand on the session bus) asks to unlock it when a
// key is pasted, and the user dismisses every prompt.
#include "DezodiduvOdar/KeychainStore.h"
#include "DezodiduvOdar/Uuid.h"
#include "Platform/Analytics/RecordingAnalyticsClient.h"
#include "Platform/Secrets/LibsecretSecretStore.h"
#include "Support/GuiApplication.h"
#include "Support/InstalledApplication.h"
#include "Support/RecordingLogger.h"
#include "Support/TestEnvironment.h"
#include "Support/TestSettings.h"
#include "Vellicor/Onboarding/FakeAccessibilityPermission.h"
#include "Vellicor/Onboarding/OnboardingProvidersStep.h"
#include "Vellicor/Onboarding/OnboardingRootView.h"
#include "Vellicor/Onboarding/OnboardingWindowController.h"
#include "Vellicor/Onboarding/ProviderReadiness.h"
#include "Vellicor/Settings/ProviderSettingsModel.h"

#include <QClipboard>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <gtest/gtest.h>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

const QString loginCollection = QStringLiteral("/org/freedesktop/secrets/collection/login");

bool loginKeyringLocked() {
    return runProgram("gdbus", {"call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                                loginCollection, "--method", "org.freedesktop.DBus.Properties.Get",
                                "org.freedesktop.Secret.Collection", "Locked"})
        .contains("true");
}

// The keyring's unlock prompt on screen, if one is.
std::optional<QString> unlockPrompt() {
    const QString found =
        runProgram("xdotool", {"search", "--onlyvisible", "--class", "gcr-prompter"}).trimmed();
    if (found.isEmpty()) {
        return std::nullopt;
    }
    return found.split('\n').first();
}

// What a screen locker does to the login keyring, undone at the end with the test desktop's
// keyring password (the empty line it was unlocked with), so later tests find it unlocked.
class LockedLoginKeyring {
public:
    LockedLoginKeyring() {
        runProgram("gdbus", {"call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                             "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
                             "['" + loginCollection + "']"});
        locked_ = loginKeyringLocked();
    }
    ~LockedLoginKeyring() {
        EXPECT_TRUE(unlock()) << "the login keyring stays locked for the tests that follow: " << error_;
    }
    LockedLoginKeyring(const LockedLoginKeyring&) = delete;
    LockedLoginKeyring& operator=(const LockedLoginKeyring&) = delete;
    bool locked() const { return locked_; }

private:
    // The keyring daemon's own unlock with the password, over one bus connection (its session
    // belongs to the connection that opened it).
    bool unlock() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        QDBusMessage open =
            QDBusMessage::createMethodCall("org.freedesktop.secrets", "/org/freedesktop/secrets",
                                           "org.freedesktop.Secret.Service", "OpenSession");
        open << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
        const QDBusMessage opened = bus.call(open);
        if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() != 2) {
            error_ = opened.errorMessage().toStdString();
            return false;
        }
        QDBusArgument secret;
        secret.beginStructure();
        secret << qdbus_cast<QDBusObjectPath>(opened.arguments().at(1)) << QByteArray() << QByteArray("\n")
               << QStringLiteral("text/plain");
        secret.endStructure();
        QDBusMessage unlock = QDBusMessage::createMethodCall(
            "org.freedesktop.secrets", "/org/freedesktop/secrets",
            "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword");
        unlock << QVariant::fromValue(QDBusObjectPath(loginCollection)) << QVariant::fromValue(secret);
        const QDBusMessage unlocked = bus.call(unlock);
        if (unlocked.type() != QDBusMessage::ReplyMessage) {
            error_ = unlocked.errorMessage().toStdString();
            return false;
        }
        return processEventsUntil([] { return !loginKeyringLocked(); }, 10s);
    }

    bool locked_ = false;
    std::string error_;
};

// A key pasted into the OpenAI tab of the setup's provider step: the unlock prompt comes, the
// user dismisses it each time it shows. The step never says the provider is ready, "Complete"
// stays off, the step says the store did not save the key and the field keeps it, and the prompt
// comes back no more than a few times. Nothing is stored.
TEST(LockedKeyringDesktopTest, AKeyTheLockedKeyringDidNotTakeIsNeverShownReady) {
    guiApplication();
    useShippedCatalog();
    const std::string service =
        "com.vellicor.Vellicor.test." + DezodiduvOdar::Uuid::generate().lowercaseString();
    auto& secretService = Platform::LibsecretSecretStore::shared();
    auto* guiThread = QThread::currentThread();
    RecordingLogger keychainLog;
    auto keychain = std::make_shared<DezodiduvOdar::KeychainCache>(
        service, secretService, [guiThread] { return QThread::currentThread() != guiThread; }, keychainLog);
    TestSettings test;
    Vellicor::SettingsStore::Services services = test.services();
    services.keychain = keychain;
    services.openAIProPlusAuth = std::make_shared<Vellicor::CachedSessionSource>(keychain);
    Vellicor::SettingsStore settings(services);
    auto client = std::make_shared<Platform::RecordingAnalyticsClient>();
    Vellicor::AppAnalytics analytics(client, settings, "APP-ID");
    auto permission = std::make_shared<FakeAccessibilityPermission>();
    permission->granted = true;
    Vellicor::OnboardingWindowController controller(analytics, settings, permission);
    Vellicor::OnboardingRootView& root = controller.rootView();
    controller.show();
    root.goForward();
    root.goForward();
    Vellicor::OnboardingProvidersStep& step = *root.providersStep();
    step.selectProvider("openai");
    ASSERT_TRUE(processEventsUntil([&] { return root.providerReadiness().hasChecked(); }, 10s));
    QWidget& window = controller.window();
    window.activateWindow();
    ASSERT_TRUE(processEventsUntil([&] { return window.isActiveWindow(); }, 10s));
    QLineEdit* field = step.editor()->apiKeyField();
    field->setFocus();
    ASSERT_TRUE(processEventsUntil([&] { return field->hasFocus(); }, 10s));

    const std::string key = "sk-locked-" + DezodiduvOdar::Uuid::generate().lowercaseString().substr(0, 8);
    {
        LockedLoginKeyring keyring;
        ASSERT_TRUE(keyring.locked());
        QGuiApplication::clipboard()->setText(QString::fromStdString(key));
        runProgram("xdotool", {"key", "ctrl+v"});

        // Every prompt that shows is dismissed; watch until none has come for 8 s.
        int prompts = 0;
        auto quietSince = std::chrono::steady_clock::now();
        const auto deadline = quietSince + 40s;
        while (std::chrono::steady_clock::now() - quietSince < 8s &&
               std::chrono::steady_clock::now() < deadline) {
            processEventsFor(100ms);
            if (auto prompt = unlockPrompt()) {
                ++prompts;
                runProgram("xdotool", {"windowactivate", "--sync", *prompt, "key", "Escape"});
                processEventsUntil([] { return !unlockPrompt().has_value(); }, 10s);
                quietSince = std::chrono::steady_clock::now();
            }
        }
        RecordProperty("prompts", prompts);
        EXPECT_GE(prompts, 1) << "the keyring's prompter never asked";
        EXPECT_LE(prompts, 3) << "the unlock prompt kept coming back";
        // The log names the account whose write failed, never the key.
        EXPECT_TRUE(keychainLog.contains("account=openai_api_key"))
            << testing::PrintToString(keychainLog.lines());
        EXPECT_FALSE(keychainLog.contains(key));
        ASSERT_TRUE(root.providerReadiness().waitUntilIdle(30s));
        processEventsFor(200ms);

        EXPECT_EQ(field->text().toStdString(), key);
        const QLabel* state = step.editor()->keyStateLabel();
        EXPECT_FALSE(state->isHidden());
        EXPECT_EQ(state->text(), QString::fromUtf8(Vellicor::ProviderSettingsModel::keyRefusedText));
        EXPECT_FALSE(step.isReadyLineShown());
        EXPECT_FALSE(root.forwardButton()->isEnabled()) << "Complete";
        EXPECT_EQ(keychain->lastWrite("openai_api_key").state,
                  DezodiduvOdar::KeychainCache::WriteState::refused);
    }
    RecordingLogger log;
    EXPECT_EQ(DezodiduvOdar::KeychainStore(service, log, secretService).read("openai_api_key"), std::nullopt);
    EXPECT_TRUE(keychain->waitUntilIdle(30s));
    EXPECT_TRUE(Vellicor::ProviderSettingsModel::waitForKeyReads(30s));
    window.hide();
}

} // namespace
