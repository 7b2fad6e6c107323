// The setup's provider step over the session's real Secret Service with the login keyring
// locked: the keyring's prompter (started on demand on the session bus) asks to unlock it when a
// key is pasted or the account is disconnected, and the user dismisses every prompt.
#include "DezodiduvOdar/KeychainStore.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusAuthManager.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusSessionStore.h"
#include "DezodiduvOdar/Uuid.h"
#include "Platform/Analytics/RecordingAnalyticsClient.h"
#include "Platform/Secrets/LibsecretSecretStore.h"
#include "Support/GuiApplication.h"
#include "Support/InstalledApplication.h"
#include "Support/QtPrinting.h"
#include "Support/RecordingLogger.h"
#include "Support/TestEnvironment.h"
#include "Support/TestSettings.h"
#include "Vellicor/Onboarding/FakeAccessibilityPermission.h"
#include "Vellicor/Onboarding/OnboardingProvidersStep.h"
#include "Vellicor/Onboarding/OnboardingRootView.h"
#include "Vellicor/Onboarding/OnboardingWindowController.h"
#include "Vellicor/Onboarding/ProviderReadiness.h"
#include "Vellicor/Settings/AccountSignIn.h"
#include "Vellicor/Settings/ProviderEditor.h"
#include "Vellicor/Settings/ProviderSettingsModel.h"

#include <QApplication>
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
#include <future>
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

// The keyring's unlock prompts on screen.
QStringList unlockPrompts() {
    return runProgram("xdotool", {"search", "--onlyvisible", "--class", "gcr-prompter"})
        .split('\n', Qt::SkipEmptyParts);
}

// What the user does to every unlock prompt on screen: Escape, until none is left. How many there
// were.
int dismissUnlockPrompts() {
    const QStringList prompts = unlockPrompts();
    for (const QString& prompt : prompts) {
        runProgram("xdotool", {"windowactivate", "--sync", prompt, "key", "Escape"});
    }
    processEventsUntil([] { return unlockPrompts().isEmpty(); }, 10s);
    return static_cast<int>(prompts.size());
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
        dismissUnlockPrompts(); // a call still waiting for the user ends before the keyring opens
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

        // Every prompt that shows is dismissed (the prompter may take seconds to start); watch until
        // the store answered the key's write and no prompt has come for 8 s.
        int prompts = 0;
        auto quietSince = std::chrono::steady_clock::now();
        const auto deadline = quietSince + 90s;
        auto writePending = [&] {
            return keychain->lastWrite("openai_api_key").state ==
                   DezodiduvOdar::KeychainCache::WriteState::pending;
        };
        while ((writePending() || std::chrono::steady_clock::now() - quietSince < 8s) &&
               std::chrono::steady_clock::now() < deadline) {
            processEventsFor(100ms);
            if (const int dismissed = dismissUnlockPrompts()) {
                prompts += dismissed;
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

// A dismissed unlock prompt is no answer that the item is gone: reading a stored key and
// removing it both fail while the keyring stays locked, and the key is there once it is unlocked.
TEST(LockedKeyringDesktopTest, ADismissedUnlockIsNoAnswerThatTheItemIsGone) {
    guiApplication();
    const std::string service =
        "com.vellicor.Vellicor.test." + DezodiduvOdar::Uuid::generate().lowercaseString();
    auto& store = Platform::LibsecretSecretStore::shared();
    const std::vector<std::uint8_t> key{'s', 'k', '-', 'k', 'e', 'p', 't'};
    ASSERT_EQ(store.add(service, "openai_api_key", key).kind, Platform::SecretStoreStatus::Kind::success);
    {
        LockedLoginKeyring keyring;
        ASSERT_TRUE(keyring.locked());
        const std::vector<std::pair<const char*, std::function<Platform::SecretStoreStatus()>>> calls = {
            {"read", [&] { return store.read(service, "openai_api_key").status; }},
            {"remove", [&] { return store.remove(service, "openai_api_key"); }},
        };
        for (const auto& [what, call] : calls) {
            SCOPED_TRACE(what);
            auto answer = std::async(std::launch::async, call);
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            while (answer.wait_for(0s) != std::future_status::ready &&
                   std::chrono::steady_clock::now() < deadline) {
                processEventsFor(100ms);
                dismissUnlockPrompts();
            }
            ASSERT_EQ(answer.wait_for(0s), std::future_status::ready) << "the store did not answer";
            EXPECT_EQ(answer.get().kind, Platform::SecretStoreStatus::Kind::failure);
        }
    }
    const auto kept = store.read(service, "openai_api_key");
    EXPECT_EQ(kept.status.kind, Platform::SecretStoreStatus::Kind::success);
    EXPECT_EQ(kept.data, key);
    store.remove(service, "openai_api_key");
}

// Disconnect pressed with the login keyring locked and its unlock prompt dismissed: the step
// still shows the account connected, says the store did not remove the session under the
// buttons, and sends nothing; the keyring keeps the session. Pressed again once the keyring is
// unlocked, the session is gone and "Provider.disconnected" is sent.
TEST(LockedKeyringDesktopTest, ADisconnectTheLockedKeyringRefusedLeavesTheAccountConnected) {
    guiApplication();
    useShippedCatalog();
    const std::string service =
        "com.vellicor.Vellicor.test." + DezodiduvOdar::Uuid::generate().lowercaseString();
    auto& secretService = Platform::LibsecretSecretStore::shared();
    const std::string account = DezodiduvOdar::openAIProPlusSessionAccount;
    const std::string session = accountSessionJSON(4'000'000'000.0, "at", "me@example.com");
    ASSERT_EQ(
        secretService.add(service, account, std::vector<std::uint8_t>(session.begin(), session.end())).kind,
        Platform::SecretStoreStatus::Kind::success);
    auto* guiThread = QThread::currentThread();
    auto keychain = std::make_shared<DezodiduvOdar::KeychainCache>(
        service, secretService, [guiThread] { return QThread::currentThread() != guiThread; });
    DezodiduvOdar::OpenAIProPlusAuthManager::Services signInServices;
    signInServices.sessionStore = std::make_shared<DezodiduvOdar::KeychainCacheSessionStore>(keychain);
    auto manager = DezodiduvOdar::OpenAIProPlusAuthManager::create(std::move(signInServices));
    TestSettings test;
    Vellicor::SettingsStore::Services services = test.services();
    services.keychain = keychain;
    services.openAIProPlusAuth = manager;
    Vellicor::SettingsStore settings(services);
    auto client = std::make_shared<Platform::RecordingAnalyticsClient>();
    Vellicor::AppAnalytics analytics(client, settings, "APP-ID");
    analytics.initialize();
    Vellicor::AccountSignIn signIn(manager, settings, analytics);
    Vellicor::OnboardingRootView::Services rootServices;
    rootServices.analytics = &analytics;
    rootServices.settingsStore = settings;
    auto permission = std::make_shared<FakeAccessibilityPermission>();
    permission->granted = true;
    rootServices.permission = permission;
    rootServices.completeOnboarding = [] {};
    rootServices.signIn = &signIn;
    Vellicor::OnboardingRootView root(std::move(rootServices));
    root.show();
    root.goForward();
    root.goForward();
    Vellicor::OnboardingProvidersStep& step = *root.providersStep();
    step.selectProvider("openai-pro-plus");
    Vellicor::ProviderEditor* editor = step.editor();
    const QString connected = QStringLiteral("Connected as me@example.com");
    ASSERT_TRUE(processEventsUntil([&] { return editor->accountLabel()->text() == connected; }, 30s));
    // The user's press on Disconnect. An unlock prompt that a read opened meanwhile (the check a
    // window activation starts) takes the focus first: it is dismissed and the press made again.
    std::string presses; // what each try found, for a failure's message
    auto pressDisconnect = [&] {
        for (int attempt = 0; attempt < 5; ++attempt) {
            presses += " [dismissed " + std::to_string(dismissUnlockPrompts());
            root.activateWindow();
            if (!processEventsUntil([&] { return root.isActiveWindow(); }, 10s)) {
                presses += ", not active]";
                continue;
            }
            editor->disconnectButton()->setFocus();
            if (!processEventsUntil([&] { return editor->disconnectButton()->hasFocus(); }, 10s)) {
                const QWidget* focus = QApplication::focusWidget();
                presses += ", no focus (button shown " +
                           std::to_string(editor->disconnectButton()->isVisible()) + ", enabled " +
                           std::to_string(editor->disconnectButton()->isEnabled()) + ", focus on " +
                           (focus ? focus->metaObject()->className() : std::string("none")) + ", active " +
                           std::to_string(root.isActiveWindow()) + ", account " +
                           editor->accountLabel()->text().toStdString() + ")]";
                continue;
            }
            runProgram("xdotool", {"key", "space"});
            presses += ", pressed; prompts " + std::to_string(unlockPrompts().size()) + "]";
            if (processEventsUntil(
                    [&] {
                        return signIn.isDisconnecting("openai-pro-plus") ||
                               !editor->statusLabel()->isHidden() || editor->disconnectButton()->isHidden();
                    },
                    5s)) {
                return true;
            }
        }
        return false;
    };
    auto disconnectedSignals = [&] {
        EXPECT_TRUE(analytics.waitUntilIdle(10s));
        const auto sent = client->sent();
        return std::count_if(sent.begin(), sent.end(), [](const auto& signal) {
            return signal.name == "Provider.disconnected" &&
                   signal.parameters == Platform::AnalyticsParameters{{"providerID", "openai-pro-plus"},
                                                                      {"location", "onboarding"}};
        });
    };
    {
        LockedLoginKeyring keyring;
        ASSERT_TRUE(keyring.locked());
        ASSERT_TRUE(pressDisconnect()) << "the key press never reached Disconnect:" << presses;
        int prompts = 0;
        const auto deadline = std::chrono::steady_clock::now() + 90s;
        while (signIn.isDisconnecting("openai-pro-plus") && std::chrono::steady_clock::now() < deadline) {
            processEventsFor(100ms);
            prompts += dismissUnlockPrompts();
        }
        RecordProperty("prompts", prompts);
        ASSERT_FALSE(signIn.isDisconnecting("openai-pro-plus")) << "the store did not answer";
        processEventsFor(200ms);

        EXPECT_EQ(editor->accountLabel()->text(), connected);
        EXPECT_FALSE(editor->statusLabel()->isHidden());
        EXPECT_EQ(editor->statusLabel()->text(),
                  QString::fromUtf8(Vellicor::AccountSignIn::disconnectRefusedText));
        EXPECT_TRUE(editor->disconnectButton()->isVisible());
        EXPECT_TRUE(editor->disconnectButton()->isEnabled());
        EXPECT_EQ(disconnectedSignals(), 0);
    }
    RecordingLogger log;
    EXPECT_EQ(DezodiduvOdar::KeychainStore(service, log, secretService).read(account), session)
        << "the keyring keeps the session";

    ASSERT_TRUE(pressDisconnect()) << "the key press never reached Disconnect:" << presses;
    EXPECT_TRUE(processEventsUntil(
        [&] {
            return editor->connectButton()->text() == "Connect in Browser" &&
                   editor->connectButton()->isEnabled();
        },
        30s));
    EXPECT_TRUE(editor->statusLabel()->isHidden());
    EXPECT_EQ(disconnectedSignals(), 1);
    EXPECT_EQ(DezodiduvOdar::KeychainStore(service, log, secretService).read(account), std::nullopt);
    EXPECT_TRUE(signIn.waitUntilIdle(30s));
    EXPECT_TRUE(root.providerReadiness().waitUntilIdle(30s));
    EXPECT_TRUE(keychain->waitUntilIdle(30s));
    EXPECT_TRUE(Vellicor::ProviderSettingsModel::waitForKeyReads(30s));
    root.hide();
}

} // namespace
