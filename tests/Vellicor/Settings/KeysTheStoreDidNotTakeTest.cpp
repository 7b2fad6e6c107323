// A key the secret store has not taken (an unlock prompt is open) or refused (the prompt was
// dismissed) is never shown as saved: the setup's provider step and the Settings editor say so
// under the field, which keeps what was typed, the provider's radio stays dimmed and "Complete"
// off; a write the store takes later makes the provider ready without another edit. Likewise an
// account session counts as removed only once the store removed it.
#include "Support/QtPrinting.h"
#include "Support/QtTestApplication.h"
#include "Vellicor/Onboarding/FakeAccessibilityPermission.h"
#include "Vellicor/Onboarding/OnboardingProvidersStep.h"
#include "Vellicor/Onboarding/OnboardingRootView.h"
#include "Vellicor/Onboarding/ProviderReadiness.h"
#include "Vellicor/Settings/AIProvidersPreferencesPage.h"
#include "Vellicor/Settings/ProviderEditor.h"
#include "Vellicor/Settings/SettingsWindowTestRig.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <gtest/gtest.h>

using namespace Vellicor;
using namespace std::chrono_literals;
using Platform::InMemorySecretStore;
using SettingsTestRig::Rig;
using TestSupport::processEventsUntil;

namespace {

const QString saving = QString::fromUtf8(ProviderSettingsModel::keySavingText);
const QString refused = QString::fromUtf8(ProviderSettingsModel::keyRefusedText);

// How the store treats the key's write: refused at once, as after a dismissed unlock prompt, or
// held unanswered while the prompt is open, then taken.
enum class Store { refusing, hanging };

void refuseWrites(Rig& rig, bool refuse) {
    const auto locked = refuse ? std::optional(Platform::SecretStoreStatus::failure(
                                     2, "Cannot create an item in a locked collection"))
                               : std::nullopt;
    for (auto operation : {InMemorySecretStore::Operation::update, InMemorySecretStore::Operation::add,
                           InMemorySecretStore::Operation::remove}) {
        rig.settings.secrets.items().setFailure(operation, locked);
    }
}

// The store's answers, and the checks and redraws they lead to, have all arrived.
void settle(Rig& rig) {
    ASSERT_TRUE(rig.settings.keychain->waitUntilIdle(10s));
    QCoreApplication::sendPostedEvents();
}

bool shows(const QLabel* label, const QString& text) {
    return !label->isHidden() && label->text() == text && label->accessibleName() == text;
}

// An unlock prompt left open by a test that failed early would hold the store's worker for good.
struct WritesReleased {
    ~WritesReleased() { rig.settings.secrets.releaseWrites(); }
    Rig& rig;
};

// How many times the signal was sent.
std::ptrdiff_t sentCount(Rig& rig, const std::string& name) {
    const auto names = rig.sentNames();
    return std::count(names.begin(), names.end(), name);
}

// The Settings window's AI providers page over the rig, shown with OpenAI chosen and the store's
// first answers in.
struct SettingsPage {
    explicit SettingsPage(Rig& rig) : rig(rig) {
        page.show();
        page.selectProvider("openai");
        settle(rig);
    }

    Rig& rig;
    WritesReleased released{rig};
    AIProvidersPreferencesPage page{rig.context()};
};

// The setup window's root view over the rig, on its provider step.
struct SetupWindow {
    explicit SetupWindow(Rig& rig) : rig(rig) {
        permission->granted = true;
        OnboardingRootView::Services services;
        services.analytics = &rig.analytics;
        services.settingsStore = rig.settings.store();
        services.permission = permission;
        services.completeOnboarding = [] {};
        services.signIn = &rig.signIn;
        root = std::make_unique<OnboardingRootView>(std::move(services));
        root->show();
        root->goForward();
        root->goForward();
        step().selectProvider("openai");
    }
    ~SetupWindow() {
        rig.settings.secrets.releaseWrites();
        EXPECT_TRUE(root->providerReadiness().waitUntilIdle(10s));
        root.reset();
    }
    OnboardingProvidersStep& step() const { return *root->providersStep(); }
    // Delivers every readiness answer still to come, and those of the checks they lead to: the
    // answers themselves, since a check's thread may end before its answer is delivered.
    void settleChecks() {
        do {
            ASSERT_TRUE(processEventsUntil([&] { return !root->providerReadiness().checking(); }, 10s));
            settle(rig);
        } while (root->providerReadiness().checking());
    }

    Rig& rig;
    std::shared_ptr<TestSupport::FakeAccessibilityPermission> permission =
        std::make_shared<TestSupport::FakeAccessibilityPermission>();
    std::unique_ptr<OnboardingRootView> root;
};

TEST(KeysTheStoreDidNotTakeTest, TheSetupStepShowsAKeyBeingSavedOrRefusedAndNeverReady) {
    for (Store store : {Store::refusing, Store::hanging}) {
        SCOPED_TRACE(store == Store::refusing ? "refusing" : "hanging");
        Rig rig;
        rig.settings.guiThread = true; // the window reads memory, as in the application
        SetupWindow setup(rig);
        setup.settleChecks();
        if (store == Store::refusing) {
            refuseWrites(rig, true);
        } else {
            rig.settings.secrets.holdWrites();
        }
        QLineEdit* field = setup.step().editor()->apiKeyField();
        field->setFocus();
        SettingsTestRig::typeInto(field, "sk-typed");
        if (store == Store::refusing) {
            setup.settleChecks();
        } else {
            QCoreApplication::sendPostedEvents(); // the store is still asked: nothing more can come
        }

        const QString expected = store == Store::refusing ? refused : saving;
        EXPECT_TRUE(shows(setup.step().editor()->keyStateLabel(), expected))
            << setup.step().editor()->keyStateLabel()->text().toStdString();
        EXPECT_FALSE(setup.step().isReadyLineShown());
        EXPECT_FALSE(setup.root->forwardButton()->isEnabled()) << "Complete";
        EXPECT_EQ(field->text(), "sk-typed");
        EXPECT_TRUE(setup.step().silenceNotice()->isHidden()) << "one line says why, under the field";
        if (store == Store::refusing) {
            EXPECT_EQ(rig.settings.storedSecret("openai_api_key"), std::nullopt);
            continue;
        }
        // The user types the keyring's password: the store takes the key, and the step follows.
        rig.settings.secrets.releaseWrites();
        EXPECT_TRUE(processEventsUntil([&] { return setup.step().isReadyLineShown(); }, 10s));
        EXPECT_TRUE(processEventsUntil([&] { return setup.root->forwardButton()->isEnabled(); }, 10s));
        EXPECT_TRUE(setup.step().editor()->keyStateLabel()->isHidden());
        EXPECT_EQ(rig.settings.storedSecret("openai_api_key"), "sk-typed");
        EXPECT_EQ(sentCount(rig, "Provider.configured"), 1);
    }
}

// The unlock prompt takes the focus from the key field and gives the window back when it closes:
// neither asks the store again, nor does leaving the tab; Return, an edit, showing the step or
// choosing a tab does, once.
TEST(KeysTheStoreDidNotTakeTest, ARefusedKeyIsAskedAgainOnlyOnTheUsersNextAct) {
    Rig rig;
    rig.settings.guiThread = true;
    rig.settings.putSecret("anthropic_api_key", "sk-ant"); // a read that would prompt too
    SetupWindow setup(rig);
    setup.settleChecks();
    refuseWrites(rig, true);
    QLineEdit* field = setup.step().editor()->apiKeyField();
    field->setFocus();
    SettingsTestRig::typeInto(field, "k");
    setup.settleChecks();
    ASSERT_TRUE(shows(setup.step().editor()->keyStateLabel(), refused));
    const int writes = rig.settings.secrets.writeCount();
    const int reads = rig.settings.secrets.readCount();

    for (int prompt = 0; prompt < 3; ++prompt) {
        QFocusEvent focusOut(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
        QCoreApplication::sendEvent(field, &focusOut);
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(&setup.step(), &activate);
        setup.settleChecks();
    }
    ProviderSettingsModel& model = setup.root->providerSettings();
    model.saveAll(); // what leaving a Settings tab does
    setup.settleChecks();
    EXPECT_EQ(rig.settings.secrets.writeCount(), writes) << "the store was asked to write again";
    EXPECT_EQ(rig.settings.secrets.readCount(), reads) << "the store was asked to read again";
    EXPECT_TRUE(shows(setup.step().editor()->keyStateLabel(), refused));

    emit field->returnPressed();
    setup.settleChecks();
    EXPECT_EQ(rig.settings.secrets.writeCount(), writes + 1) << "Return retries";
    SettingsTestRig::typeInto(field, "2");
    setup.settleChecks();
    EXPECT_EQ(rig.settings.secrets.writeCount(), writes + 2) << "an edit saves";
    setup.step().pageShown();
    setup.settleChecks();
    EXPECT_GT(rig.settings.secrets.readCount(), reads) << "showing the step reads again";

    refuseWrites(rig, false);
    SettingsTestRig::typeInto(field, "3");
    EXPECT_TRUE(processEventsUntil([&] { return setup.step().isReadyLineShown(); }, 10s));
    EXPECT_EQ(rig.settings.storedSecret("openai_api_key"), "k23");
}

// The Settings window's editor and provider list: the radio of a provider whose key the store
// has not taken stays dimmed and says why; a write taken late enables it.
TEST(KeysTheStoreDidNotTakeTest, TheSettingsEditorAndRadioShowAKeyBeingSavedOrRefused) {
    for (Store store : {Store::refusing, Store::hanging}) {
        SCOPED_TRACE(store == Store::refusing ? "refusing" : "hanging");
        Rig rig;
        rig.settings.guiThread = true;
        SettingsPage settings(rig);
        AIProvidersPreferencesPage& page = settings.page;
        if (store == Store::refusing) {
            refuseWrites(rig, true);
        } else {
            rig.settings.secrets.holdWrites();
        }
        QLineEdit* field = page.editor()->apiKeyField();
        field->setFocus();
        SettingsTestRig::typeInto(field, "sk-typed");
        if (store == Store::refusing) {
            settle(rig);
        }
        const QString expected = store == Store::refusing ? refused : saving;
        EXPECT_TRUE(shows(page.editor()->keyStateLabel(), expected))
            << page.editor()->keyStateLabel()->text().toStdString();
        EXPECT_EQ(page.radio("openai")->toolTip(), expected);
        page.radio("openai")->click();
        EXPECT_EQ(page.model().currentProviderID(), "openai-pro-plus") << "a radio that counts the key";
        EXPECT_EQ(field->text(), "sk-typed");

        // A Settings window opened meanwhile shows the typed key and the same state.
        AIProvidersPreferencesPage other(rig.context());
        other.selectProvider("openai");
        EXPECT_EQ(other.editor()->apiKeyField()->text(), "sk-typed");
        EXPECT_TRUE(shows(other.editor()->keyStateLabel(), expected));
        if (store == Store::refusing) {
            EXPECT_EQ(rig.settings.storedSecret("openai_api_key"), std::nullopt);
            continue;
        }
        rig.settings.secrets.releaseWrites();
        // Each window's model hears the store's answer on its own posted call: wait for both
        // windows to have handled it.
        EXPECT_TRUE(processEventsUntil(
            [&] {
                return page.editor()->keyStateLabel()->isHidden() &&
                       other.editor()->keyStateLabel()->isHidden() &&
                       page.radio("openai")->toolTip() == "Set as default provider" &&
                       sentCount(rig, "Provider.configured") > 0;
            },
            10s));
        EXPECT_EQ(page.radio("openai")->toolTip(), "Set as default provider");
        EXPECT_TRUE(other.editor()->keyStateLabel()->isHidden());
        EXPECT_EQ(sentCount(rig, "Provider.configured"), 1);
    }
}

// A key typed faster than the store answers: each keystroke is written while the last one
// still waits, in bursts and at an even pace. The provider became usable once, so
// "Provider.configured" is sent once.
TEST(KeysTheStoreDidNotTakeTest, AKeyTypedFasterThanTheStoreAnswersReportsTheProviderConfiguredOnce) {
    Rig rig;
    rig.settings.guiThread = true;
    SettingsPage settings(rig);
    AIProvidersPreferencesPage& page = settings.page;
    QLineEdit* field = page.editor()->apiKeyField();
    field->setFocus();
    for (const char* burst : {"sk-", "abc", "d", "ef"}) {
        SCOPED_TRACE(burst);
        rig.settings.secrets.holdWrites();
        SettingsTestRig::typeInto(field, burst);
        rig.settings.secrets.releaseWrites();
        settle(rig);
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(sentCount(rig, "Provider.configured"), 1);
    }
    EXPECT_EQ(rig.settings.storedSecret("openai_api_key"), "sk-abcdef");
}

// Disconnect while the store has not removed the session: the setup step and the Settings editor
// still show the account connected (and ready) while the unlock prompt is open, and after it was
// dismissed say so under the buttons, send nothing, and let the user press Disconnect again. Once
// the store removes it, the account is gone and "Provider.disconnected" is sent once.
TEST(KeysTheStoreDidNotTakeTest, ADisconnectCountsOnceTheStoreRemovedTheSession) {
    const QString connected = QStringLiteral("Connected as me@example.com");
    const QString notRemoved = QString::fromUtf8(AccountSignIn::disconnectRefusedText);
    for (const char* location : {"onboarding", "preferences"}) {
        for (Store store : {Store::refusing, Store::hanging}) {
            SCOPED_TRACE(std::string(location) + (store == Store::refusing ? ", refusing" : ", hanging"));
            Rig rig;
            rig.settings.guiThread = true;
            WritesReleased released{rig};
            rig.settings.putSecret(DezodiduvOdar::openAIProPlusSessionAccount,
                                   TestSupport::accountSessionJSON(4'000'000'000.0, "at", "me@example.com"));
            std::optional<SetupWindow> setup;
            std::optional<AIProvidersPreferencesPage> page;
            if (std::string(location) == "onboarding") {
                setup.emplace(rig);
                setup->step().selectProvider("openai-pro-plus");
            } else {
                page.emplace(rig.context());
                page->show();
                page->selectProvider("openai-pro-plus");
            }
            ProviderEditor* editor = setup ? setup->step().editor() : page->editor();
            ASSERT_TRUE(processEventsUntil([&] { return editor->accountLabel()->text() == connected; }, 10s));
            if (store == Store::refusing) {
                refuseWrites(rig, true);
            } else {
                rig.settings.secrets.holdWrites();
            }
            editor->disconnectButton()->click();
            if (store == Store::refusing) {
                ASSERT_TRUE(processEventsUntil([&] { return shows(editor->statusLabel(), notRemoved); }, 10s))
                    << editor->statusLabel()->text().toStdString();
                EXPECT_TRUE(editor->disconnectButton()->isEnabled()) << "pressed again";
            } else {
                ASSERT_TRUE(rig.settings.secrets.waitForBlockedWrite(10s));
                QCoreApplication::sendPostedEvents();
                EXPECT_TRUE(editor->statusLabel()->isHidden());
                EXPECT_FALSE(editor->disconnectButton()->isEnabled()) << "while the store decides";
            }
            EXPECT_EQ(editor->accountLabel()->text(), connected);
            EXPECT_EQ(editor->accountLabel()->accessibleName(), connected);
            EXPECT_EQ(editor->connectButton()->text(), "Reconnect");
            EXPECT_TRUE(editor->disconnectButton()->isVisibleTo(editor));
            EXPECT_TRUE(rig.signIn.hasStoredSession());
            if (setup && store == Store::refusing) { // a hanging store holds the checks behind it
                setup->settleChecks();
                EXPECT_TRUE(setup->step().isReadyLineShown());
                EXPECT_TRUE(setup->step().silenceNotice()->isHidden());
            }
            EXPECT_EQ(sentCount(rig, "Provider.disconnected"), 0);

            // The user types the keyring's password, or presses Disconnect again once it is open.
            if (store == Store::refusing) {
                refuseWrites(rig, false);
                editor->disconnectButton()->click();
            } else {
                rig.settings.secrets.releaseWrites();
            }
            EXPECT_TRUE(processEventsUntil(
                [&] {
                    return editor->connectButton()->text() == "Connect in Browser" &&
                           editor->connectButton()->isEnabled();
                },
                10s));
            EXPECT_EQ(editor->accountLabel()->text(),
                      "Use your existing ChatGPT Pro or Plus subscription in Vellicor.");
            EXPECT_TRUE(editor->statusLabel()->isHidden());
            EXPECT_FALSE(editor->disconnectButton()->isVisibleTo(editor));
            EXPECT_FALSE(rig.signIn.hasStoredSession());
            EXPECT_EQ(rig.settings.storedSecret(DezodiduvOdar::openAIProPlusSessionAccount), std::nullopt);
            const auto sent = rig.sent();
            EXPECT_EQ(std::count(sent.begin(), sent.end(),
                                 std::pair<std::string, Platform::AnalyticsParameters>(
                                     "Provider.disconnected",
                                     {{"providerID", "openai-pro-plus"}, {"location", location}})),
                      1);
        }
    }
}

} // namespace
