#include "Vellicor/Onboarding/OnboardingRootView.h"

#include "DezodiduvOdar/AIProviderRegistry.h"
#include "Platform/Analytics/RecordingAnalyticsClient.h"
#include "Support/AccessibleActions.h"
#include "Support/GuiApplication.h"
#include "Support/QtTestApplication.h"
#include "Support/TestSettings.h"
#include "Vellicor/App/NotificationCenter.h"
#include "Vellicor/Onboarding/AccessibilityPermissionMonitor.h"
#include "Vellicor/Onboarding/FakeAccessibilityPermission.h"
#include "Vellicor/Onboarding/IntroBullets.h"
#include "Vellicor/Onboarding/OnboardingPermissionsStep.h"
#include "Vellicor/Onboarding/OnboardingProvidersStep.h"
#include "Vellicor/Onboarding/OnboardingStepIndicator.h"
#include "Vellicor/Onboarding/OnboardingWindowController.h"
#include "Vellicor/Onboarding/ProviderReadiness.h"
#include "Vellicor/Settings/AIProvidersPreferencesPage.h"
#include "Vellicor/Settings/ProviderSettingsModel.h"
#include "Vellicor/Settings/SettingsKeys.h"
#include "Vellicor/Settings/SettingsWindowTestRig.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>
#include <map>

using namespace Vellicor;
using namespace std::chrono_literals;
using TestSupport::processEventsFor;
using TestSupport::processEventsUntil;

namespace {

// A readiness check still running reads the test's secret store: it ends before the store goes.
struct ReadinessSettled {
    explicit ReadinessSettled(OnboardingWindowController& controller) : controller(controller) {}
    ~ReadinessSettled() {
        EXPECT_TRUE(controller.rootView().providerReadiness().waitUntilIdle(std::chrono::seconds(10)));
    }
    OnboardingWindowController& controller;
};

using Sent = std::pair<std::string, Platform::AnalyticsParameters>;

struct Fixture {
    Fixture() {
        TestSupport::qtApplication();
        TestSupport::useShippedCatalog();
        analytics.initialize();
    }

    std::vector<Sent> sent() {
        EXPECT_TRUE(analytics.waitUntilIdle(std::chrono::seconds(10)));
        std::vector<Sent> all;
        for (const auto& signal : client->sent()) {
            all.emplace_back(signal.name, signal.parameters);
        }
        return all;
    }

    const DezodiduvOdar::AIProvider& openAI() const {
        return *DezodiduvOdar::AIProviderRegistry::shared().provider("openai");
    }

    TestSupport::TestSettings settings;
    std::shared_ptr<Platform::RecordingAnalyticsClient> client =
        std::make_shared<Platform::RecordingAnalyticsClient>();
    AppAnalytics analytics{client, settings.store(), "APP-ID"};
    std::shared_ptr<TestSupport::FakeAccessibilityPermission> permission =
        std::make_shared<TestSupport::FakeAccessibilityPermission>();
};

// The setup's root view over the Settings rig's sign-in, which the test lets end, so that the
// Settings window's AI providers tab can share it.
struct SignInSetup : SettingsTestRig::Rig {
    SignInSetup() {
        OnboardingRootView::Services services;
        services.analytics = &analytics;
        services.settingsStore = settings.store();
        services.permission = permission;
        services.completeOnboarding = [] {};
        services.signIn = &signIn;
        root = std::make_unique<OnboardingRootView>(std::move(services));
    }
    ~SignInSetup() {
        // A readiness check still running reads the rig's secret store: it ends before the store goes.
        EXPECT_TRUE(root->providerReadiness().waitUntilIdle(std::chrono::seconds(10)));
        root.reset();
    }
    OnboardingProvidersStep& step() const { return *root->providersStep(); }
    std::optional<std::string> current() const {
        return settings.defaults->string(SettingsKeys::currentProvider);
    }

    std::shared_ptr<TestSupport::FakeAccessibilityPermission> permission =
        std::make_shared<TestSupport::FakeAccessibilityPermission>();
    std::unique_ptr<OnboardingRootView> root;
};

// Delivers every readiness answer still to come, and those of the checks they lead to. A check's
// thread may end before its answer is delivered, so the answer is awaited, not the thread.
void settle(ProviderReadiness& readiness) {
    ASSERT_TRUE(processEventsUntil([&] { return !readiness.checking(); }, 10s));
}

Sent viewed(const char* step) {
    return {"Onboarding.stepViewed", {{"step", step}}};
}

Sent completed(const char* step) {
    return {"Onboarding.stepCompleted", {{"step", step}}};
}

// What Tab reaches, in order, among the shown and enabled controls of the window.
std::vector<QString> tabStops(QWidget& window) {
    std::vector<QString> stops;
    QWidget* widget = &window;
    do {
        widget = widget->nextInFocusChain();
        if (widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus)) {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
            stops.push_back(accessible ? accessible->text(QAccessible::Name) : QString());
        }
    } while (widget != &window);
    return stops;
}

// The element a screen reader finds in the window's accessible tree with this name and role, shown.
QAccessibleInterface* shownAccessible(QWidget& window, const QString& name, QAccessible::Role role) {
    std::vector<QAccessibleInterface*> pending{QAccessible::queryAccessibleInterface(&window)};
    while (!pending.empty()) {
        QAccessibleInterface* element = pending.back();
        pending.pop_back();
        if (!element || element->state().invisible) {
            continue;
        }
        if (element->role() == role && element->text(QAccessible::Name) == name) {
            return element;
        }
        for (int i = 0; i < element->childCount(); ++i) {
            pending.push_back(element->child(i));
        }
    }
    return nullptr;
}

// Shows the window and walks to the provider step, as a user with the permission granted does.
void showProviderStep(OnboardingWindowController& controller) {
    controller.show();
    controller.rootView().goForward();
    controller.rootView().goForward();
    ASSERT_EQ(controller.rootView().step(), OnboardingStep::providers);
}

// The last step says what the application knows of the toggle shortcut each time it is shown:
// nothing while it works, the notice while another program holds it.
TEST(OnboardingRootViewTest, TheLastStepSaysWhenTheToggleShortcutIsHeldElsewhere) {
    Fixture f;
    f.permission->granted = true;
    QString notice;
    OnboardingWindowController controller(f.analytics, f.settings.store(), f.permission,
                                          [&notice] { return notice; });
    ReadinessSettled settled(controller);
    OnboardingRootView& root = controller.rootView();
    ASSERT_NO_FATAL_FAILURE(showProviderStep(controller));
    QLabel* label = root.providersStep()->toggleShortcutNotice();
    EXPECT_TRUE(label->isHidden());

    notice = "Alt+Space is used by another program.";
    root.goBack();
    root.goForward();
    EXPECT_FALSE(label->isHidden());
    EXPECT_EQ(label->text(), notice);
    EXPECT_EQ(label->accessibleName(), notice);

    notice.clear();
    root.goBack();
    root.goForward();
    EXPECT_TRUE(label->isHidden());
}

// A user walks from the introduction to the end: the controls follow the step, "Next" waits for
// the permission and "Complete" for a configured provider, and the signals come in the order a
// user produces them, ending with the completion, which stores the flag, posts the notice and
// closes the window; the step stays on the last page.
TEST(OnboardingRootViewTest, AWalkThroughTheStepsSendsTheSignalsInOrderAndCompletes) {
    Fixture f;
    OnboardingWindowController controller(f.analytics, f.settings.store(), f.permission);
    ReadinessSettled settled(controller);
    OnboardingRootView& root = controller.rootView();
    int notices = 0;
    auto connection = QObject::connect(&NotificationCenter::shared(),
                                       &NotificationCenter::onboardingCompleted, [&] { ++notices; });
    controller.show();

    EXPECT_EQ(root.step(), OnboardingStep::intro);
    EXPECT_TRUE(root.backButton()->isHidden()) << "no Back on the first step";
    EXPECT_EQ(root.backButton()->parentWidget()->width(), OnboardingRootView::controlSlotWidth)
        << "the empty slot keeps its width";
    EXPECT_EQ(root.forwardButton()->text(), "Next");
    EXPECT_TRUE(root.forwardButton()->isEnabled());
    EXPECT_EQ(root.stepIndicator()->accessibleName(), "Step 1 of 3");
    const int indicatorCentre = root.stepIndicator()->mapTo(&root, root.stepIndicator()->rect().center()).x();

    root.forwardButton()->click();
    EXPECT_EQ(root.step(), OnboardingStep::permissions);
    EXPECT_TRUE(root.backButton()->isVisible());
    EXPECT_EQ(root.stepIndicator()->accessibleName(), "Step 2 of 3");
    EXPECT_EQ(root.stepIndicator()->mapTo(&root, root.stepIndicator()->rect().center()).x(), indicatorCentre)
        << "the dots stay centred";
    ASSERT_TRUE(processEventsUntil([&] { return root.permissionMonitor().hasChecked(); }));
    EXPECT_FALSE(root.forwardButton()->isEnabled()) << "Next waits for the permission";

    root.backButton()->click(); // back to the introduction and forward again
    EXPECT_EQ(root.step(), OnboardingStep::intro);
    root.forwardButton()->click();

    f.permission->granted = true; // granted elsewhere: the page's refresh sees it without a click
    root.page(OnboardingStep::permissions)->pageShown();
    ASSERT_TRUE(processEventsUntil([&] { return root.forwardButton()->isEnabled(); }));
    root.forwardButton()->click();

    EXPECT_EQ(root.step(), OnboardingStep::providers);
    EXPECT_EQ(root.forwardButton()->text(), "Complete");
    EXPECT_EQ(root.stepIndicator()->accessibleName(), "Step 3 of 3");
    ASSERT_TRUE(processEventsUntil([&] { return root.providerReadiness().hasChecked(); }));
    EXPECT_FALSE(root.forwardButton()->isEnabled()) << "no provider is configured yet";
    EXPECT_FALSE(root.providersStep()->isReadyLineShown());

    f.settings.store().saveApiKey("sk-test", f.openAI());
    root.providersStep()->refreshReadiness();
    settle(root.providerReadiness());
    EXPECT_FALSE(root.forwardButton()->isEnabled()) << "the chosen tab's account is not connected";
    EXPECT_FALSE(root.providersStep()->isReadyLineShown());
    root.providersStep()->selectProvider(f.openAI().id());
    ASSERT_TRUE(processEventsUntil([&] { return root.forwardButton()->isEnabled(); }));
    EXPECT_TRUE(root.providersStep()->isReadyLineShown());
    root.forwardButton()->click();
    QObject::disconnect(connection);

    EXPECT_EQ(notices, 1);
    EXPECT_FALSE(controller.window().isVisible());
    EXPECT_EQ(f.settings.defaults->boolean(SettingsKeys::didCompleteOnboarding), true);
    EXPECT_EQ(root.step(), OnboardingStep::providers) << "the step is not reset";
    EXPECT_EQ(f.sent(), (std::vector<Sent>{
                            {"Onboarding.shown", {}},
                            viewed("intro"),
                            completed("intro"),
                            viewed("permissions"),
                            viewed("intro"), // Back: no completion
                            completed("intro"),
                            viewed("permissions"),
                            {"Accessibility.permissionGranted", {}},
                            completed("permissions"),
                            viewed("providers"),
                            {"Provider.selected", {{"providerID", "openai"}, {"location", "onboarding"}}},
                            completed("providers"),
                            {"Onboarding.completed", {}},
                        }));
}

// Closing keeps the step; showing the window again continues there and counts as a view of it.
TEST(OnboardingRootViewTest, ShowingTheWindowAgainContinuesAtTheSameStep) {
    Fixture f;
    f.permission->granted = true;
    OnboardingWindowController controller(f.analytics, f.settings.store(), f.permission);
    ReadinessSettled settled(controller);
    controller.show();
    controller.rootView().goForward();
    controller.window().close();
    controller.show();
    EXPECT_EQ(controller.rootView().step(), OnboardingStep::permissions);
    EXPECT_EQ(f.sent(), (std::vector<Sent>{{"Onboarding.shown", {}},
                                           viewed("intro"),
                                           completed("intro"),
                                           viewed("permissions"),
                                           {"Onboarding.shown", {}},
                                           viewed("permissions")}));
    controller.window().hide();
}

// "Complete" follows the stored keys: a key enables it and shows the ready line on its tab,
// removing the key disables it again.
TEST(OnboardingRootViewTest, CompleteIsEnabledExactlyWhileAProviderIsConfigured) {
    Fixture f;
    f.permission->granted = true;
    OnboardingWindowController controller(f.analytics, f.settings.store(), f.permission);
    ReadinessSettled settled(controller);
    OnboardingRootView& root = controller.rootView();
    ASSERT_NO_FATAL_FAILURE(showProviderStep(controller));
    ASSERT_TRUE(processEventsUntil([&] { return root.providerReadiness().hasChecked(); }));
    EXPECT_FALSE(root.forwardButton()->isEnabled());

    const auto& anthropic = *DezodiduvOdar::AIProviderRegistry::shared().provider("anthropic");
    for (const auto* provider : {&f.openAI(), &anthropic}) {
        root.providersStep()->selectProvider(provider->id());
        SettingsStore store = f.settings.store();
        store.saveApiKey("sk-key", *provider);
        root.providersStep()->refreshReadiness();
        EXPECT_TRUE(processEventsUntil([&] { return root.forwardButton()->isEnabled(); }, 10s))
            << provider->id();
        EXPECT_TRUE(root.providersStep()->isReadyLineShown());
        store.saveApiKey("", *provider);
        root.providersStep()->refreshReadiness();
        EXPECT_TRUE(processEventsUntil([&] { return !root.forwardButton()->isEnabled(); }, 10s))
            << provider->id();
        EXPECT_FALSE(root.providersStep()->isReadyLineShown());
    }
    controller.window().hide();
}

// Whether all of the widget is in view: shown and clipped by no scrolled or too low parent.
bool wholeInView(QWidget* widget) {
    return widget->isVisible() && widget->visibleRegion().boundingRect() == widget->rect();
}

// The lines that tell how the step stands (the secret store's, the ready line, the shortcut
// notice) stay in view, in the window of its own size and in one made to fit a 1024x600 screen
// under a panel, and the page does not move sideways when one of them comes or goes.
TEST(OnboardingRootViewTest, TheProviderStepKeepsItsLinesInViewWithoutMovingSideways) {
    using Platform::InMemorySecretStore;
    for (const int height : {560, 540}) {
        SCOPED_TRACE(height);
        Fixture f;
        f.permission->granted = true;
        OnboardingWindowController controller(f.analytics, f.settings.store(), f.permission, [] {
            return QStringLiteral("Alt+Space is used by another program, so it does not open Vellicor. To "
                                  "choose another shortcut, start Vellicor again: its Settings window opens, "
                                  "then record one for \"Show Vellicor\" on the General tab.");
        });
        ReadinessSettled settled(controller);
        OnboardingRootView& root = controller.rootView();
        QWidget& window = controller.window();
        controller.show();
        window.setFixedSize(760, height);
        root.goForward();
        root.goForward();
        OnboardingProvidersStep& step = *root.providersStep();
        step.selectProvider(f.openAI().id());
        settle(root.providerReadiness());
        const auto tabsAt = [&] { return step.tab("openai")->mapTo(&window, QPoint()); };
        const QPoint tabs = tabsAt();
        EXPECT_TRUE(wholeInView(step.toggleShortcutNotice()));

        f.settings.secrets.items().setFailure(InMemorySecretStore::Operation::read,
                                              Platform::SecretStoreStatus::failure(2, "Cannot unlock"));
        step.refreshReadiness();
        settle(root.providerReadiness());
        EXPECT_TRUE(wholeInView(step.silenceNotice())) << "the secret store's line";
        EXPECT_TRUE(wholeInView(step.toggleShortcutNotice()));
        EXPECT_EQ(tabsAt().x(), tabs.x());

        f.settings.secrets.items().setFailure(InMemorySecretStore::Operation::read, std::nullopt);
        f.settings.store().saveApiKey("sk-key", f.openAI());
        step.refreshReadiness();
        ASSERT_TRUE(processEventsUntil([&] { return step.isReadyLineShown(); }, 10s));
        QCoreApplication::processEvents();
        EXPECT_TRUE(wholeInView(step.readyLine())) << "the ready line";
        EXPECT_TRUE(wholeInView(step.toggleShortcutNotice()));
        EXPECT_EQ(tabsAt().x(), tabs.x()) << "the page moved sideways";

        for (auto operation : {InMemorySecretStore::Operation::update, InMemorySecretStore::Operation::add}) {
            f.settings.secrets.items().setFailure(operation,
                                                  Platform::SecretStoreStatus::failure(2, "Cannot unlock"));
        }
        QLineEdit* field = step.editor()->apiKeyField();
        field->setText("sk-refused");
        emit field->textEdited(field->text());
        ASSERT_TRUE(processEventsUntil([&] { return !step.editor()->keyStateLabel()->isHidden(); }, 10s));
        QCoreApplication::processEvents();
        EXPECT_TRUE(wholeInView(step.editor()->keyStateLabel())) << "the key's line under its field";
        EXPECT_TRUE(wholeInView(step.toggleShortcutNotice()));
        EXPECT_EQ(tabsAt().x(), tabs.x());
        settle(root.providerReadiness());
        window.hide();
    }
}

// A locked keyring is no missing provider: while no provider could be read, the step says that
// the secret store did not answer, as a text a screen reader finds, and says nothing of the kind
// when the store answered that nothing is stored or once a provider is configured.
TEST(OnboardingRootViewTest, TheStepSaysWhenTheSecretStoreDidNotAnswer) {
    using Platform::InMemorySecretStore;
    const QString silence = QStringLiteral("The secret store did not answer; it may be locked.");
    Fixture f;
    f.permission->granted = true;
    OnboardingWindowController controller(f.analytics, f.settings.store(), f.permission);
    ReadinessSettled settled(controller);
    OnboardingRootView& root = controller.rootView();
    QWidget& window = controller.window();
    controller.show();
    root.goForward();
    root.goForward();
    ASSERT_EQ(root.step(), OnboardingStep::providers);
    root.providersStep()->selectProvider("anthropic");
    auto check = [&] {
        root.providersStep()->refreshReadiness();
        settle(root.providerReadiness());
        return shownAccessible(window, silence, QAccessible::StaticText) != nullptr;
    };
    EXPECT_FALSE(check()) << "the store answered that nothing is stored";
    EXPECT_FALSE(root.forwardButton()->isEnabled());

    f.settings.putSecret("anthropic_api_key", "sk-ant-behind-the-lock");
    f.settings.secrets.items().setFailure(
        InMemorySecretStore::Operation::read,
        Platform::SecretStoreStatus::failure(2, "Cannot unlock the collection"));
    EXPECT_TRUE(check());
    EXPECT_FALSE(root.forwardButton()->isEnabled());

    f.settings.secrets.items().setFailure(InMemorySecretStore::Operation::read, std::nullopt);
    EXPECT_FALSE(check());
    EXPECT_TRUE(root.forwardButton()->isEnabled());
    window.hide();
}

// The check reads the secret store off the GUI thread: while the store hangs the window goes on
// answering, and a key another program stored is seen once the store answers.
TEST(OnboardingRootViewTest, AHangingSecretStoreNeverBlocksTheWindow) {
    Fixture f;
    f.permission->granted = true;
    f.settings.guiThread = true;
    f.settings.secrets.close();
    OnboardingWindowController controller(f.analytics, f.settings.store(), f.permission);
    ReadinessSettled settled(controller);
    OnboardingRootView& root = controller.rootView();
    controller.show();
    root.goForward();
    root.goForward();
    root.providersStep()->selectProvider("anthropic");
    ASSERT_TRUE(f.settings.secrets.waitForBlockedRead(5s));
    bool turned = false;
    QTimer::singleShot(0, [&] { turned = true; });
    EXPECT_TRUE(processEventsUntil([&] { return turned; })) << "the event loop turns";
    EXPECT_FALSE(root.forwardButton()->isEnabled());

    f.settings.putSecret("anthropic_api_key", "sk-ant-stored-elsewhere");
    f.settings.secrets.open();
    root.providersStep()->refreshReadiness();
    EXPECT_TRUE(processEventsUntil([&] { return root.forwardButton()->isEnabled(); }, 10s));
    controller.window().hide();
}

// The permission page: a click shows the spinner's wait, the grant turns the page to granted and
// sends "Accessibility.permissionGranted" once, and Next follows.
TEST(OnboardingRootViewTest, GrantingThePermissionTurnsThePageToGrantedAndSignalsOnce) {
    Fixture f;
    OnboardingWindowController controller(f.analytics, f.settings.store(), f.permission);
    ReadinessSettled settled(controller);
    OnboardingRootView& root = controller.rootView();
    auto* page = static_cast<OnboardingPermissionsStep*>(root.page(OnboardingStep::permissions));
    controller.show();
    root.goForward();
    ASSERT_TRUE(processEventsUntil([&] { return root.permissionMonitor().hasChecked(); }));
    EXPECT_EQ(page->grantButton()->text(), "Grant Permission");
    EXPECT_TRUE(page->grantButton()->isEnabled());
    EXPECT_EQ(page->statusText(), "");

    page->grantButton()->click();
    EXPECT_EQ(page->statusText(), "Waiting for permissions...");
    EXPECT_FALSE(page->grantButton()->icon().isNull()) << "the spinner";
    ASSERT_TRUE(processEventsUntil([&] { return f.permission->checks >= 3; }));
    f.permission->granted = true;
    ASSERT_TRUE(processEventsUntil([&] { return root.forwardButton()->isEnabled(); }));
    EXPECT_EQ(page->grantButton()->text(), "Granted");
    EXPECT_FALSE(page->grantButton()->isEnabled());
    EXPECT_TRUE(page->grantButton()->icon().isNull());
    EXPECT_EQ(page->statusText(), "Permission granted!");
    page->pageShown(); // seen granted again: no second signal
    processEventsFor(200ms);

    std::vector<std::string> names;
    for (const auto& [name, parameters] : f.sent()) {
        if (name.starts_with("Accessibility.")) {
            names.push_back(name);
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Accessibility.permissionRequested",
                                               "Accessibility.permissionGranted"}));
    controller.window().hide();
}

// A permission already granted when the page opens is shown as granted without a signal.
TEST(OnboardingRootViewTest, AnAlreadyGrantedPermissionSendsNoSignal) {
    Fixture f;
    f.permission->granted = true;
    OnboardingWindowController controller(f.analytics, f.settings.store(), f.permission);
    ReadinessSettled settled(controller);
    OnboardingRootView& root = controller.rootView();
    controller.show();
    root.goForward();
    ASSERT_TRUE(processEventsUntil([&] { return root.forwardButton()->isEnabled(); }));
    auto* page = static_cast<OnboardingPermissionsStep*>(root.page(OnboardingStep::permissions));
    EXPECT_EQ(page->grantButton()->text(), "Granted");
    for (const auto& [name, parameters] : f.sent()) {
        EXPECT_FALSE(name.starts_with("Accessibility.")) << name;
    }
    controller.window().hide();
}

// Tab reaches every control of the page, then Back and the forward button; each carries the
// name it shows and the role of a button.
TEST(OnboardingRootViewTest, TabReachesEveryControlInReadingOrderWithItsName) {
    Fixture f;
    OnboardingWindowController controller(f.analytics, f.settings.store(), f.permission);
    ReadinessSettled settled(controller);
    OnboardingRootView& root = controller.rootView();
    controller.show();
    EXPECT_EQ(tabStops(controller.window()), (std::vector<QString>{"Next"}));
    root.goForward();
    ASSERT_TRUE(processEventsUntil([&] { return root.permissionMonitor().hasChecked(); }));
    EXPECT_EQ(tabStops(controller.window()), (std::vector<QString>{"Grant Permission", "Back"}));
    f.permission->granted = true;
    root.permissionMonitor().refresh();
    ASSERT_TRUE(processEventsUntil([&] { return root.forwardButton()->isEnabled(); }));
    EXPECT_EQ(tabStops(controller.window()), (std::vector<QString>{"Back", "Next"}));
    root.goForward();
    f.settings.store().saveApiKey("sk-key", f.openAI());
    root.providersStep()->refreshReadiness();
    settle(root.providerReadiness());
    // The provider tabs in the registry's order, then the chosen provider's editor (the account
    // provider, the default one, offers its sign-in), then the controls bar, whose "Complete"
    // waits for the chosen provider.
    EXPECT_EQ(tabStops(controller.window()),
              (std::vector<QString>{"OpenAI Pro/Plus", "OpenAI", "Anthropic", "Google", "xAI", "OpenRouter",
                                    "Connect in Browser", "Back"}))
        << "the page's scroll area takes no stop of its own";
    for (QWidget* widget : controller.window().findChildren<QWidget*>()) {
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisible()) {
            EXPECT_NE(TestSupport::reachableAccessible(&controller.window(), widget), nullptr)
                << widget->accessibleName().toStdString() << " is out of a screen reader's reach";
        }
    }
    root.goBack();

    for (QPushButton* button : controller.window().findChildren<QPushButton*>()) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
        ASSERT_NE(accessible, nullptr);
        // A provider tab is a page tab that tells whether it is the chosen one.
        EXPECT_EQ(accessible->role(), button->isCheckable() ? QAccessible::PageTab : QAccessible::Button);
        EXPECT_EQ(accessible->text(QAccessible::Name), button->text());
    }
    QAccessibleInterface* indicator = QAccessible::queryAccessibleInterface(root.stepIndicator());
    EXPECT_EQ(indicator->role(), QAccessible::StaticText);
    EXPECT_EQ(indicator->text(QAccessible::Name), "Step 2 of 3");
    EXPECT_EQ(indicator->childCount(), 0);
    controller.window().hide();
}

// The provider step embeds the Settings window's editor without its model choice: a tab makes
// its provider current (and says so every time), a key typed into the editor is stored trimmed
// and makes that provider current and usable, once announced, and "Complete" follows.
TEST(OnboardingRootViewTest, TheProviderStepsTabsAndEmbeddedEditorStoreTheChoiceAndTheKey) {
    Fixture f;
    OnboardingWindowController controller(f.analytics, f.settings.store(), f.permission);
    ReadinessSettled settled(controller);
    OnboardingRootView& root = controller.rootView();
    OnboardingProvidersStep& step = *root.providersStep();
    EXPECT_EQ(step.selectedProviderID(), "openai-pro-plus") << "nothing stored: the registry's default";
    EXPECT_EQ(f.settings.defaults->string(SettingsKeys::currentProvider), "openai-pro-plus");
    ASSERT_NE(step.editor(), nullptr);
    EXPECT_EQ(step.editor()->apiKeyField(), nullptr) << "the account provider has no key field";

    step.tab("anthropic")->click();
    step.tab("anthropic")->click(); // the chosen tab again
    EXPECT_EQ(f.settings.defaults->string(SettingsKeys::currentProvider), "anthropic");
    EXPECT_TRUE(step.tab("anthropic")->isChecked());
    EXPECT_FALSE(step.tab("openai-pro-plus")->isChecked());
    ProviderEditor* editor = step.editor();
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(editor->apiKeyField(), nullptr);
    EXPECT_TRUE(editor->modelPicker()->isHidden() || !editor->modelPicker()->isVisibleTo(editor))
        << "the setup offers no model choice";

    step.tab("openai")->click();
    ASSERT_NE(step.editor()->apiKeyField(), nullptr);
    step.editor()->apiKeyField()->setFocus();
    SettingsTestRig::typeInto(step.editor()->apiKeyField(), " sk-typed ");
    EXPECT_EQ(f.settings.storedSecret("openai_api_key"), "sk-typed");
    EXPECT_EQ(f.settings.defaults->string(SettingsKeys::currentProvider), "openai");
    ASSERT_TRUE(processEventsUntil([&] { return step.canMoveForward(); })) << "\"Complete\" follows the key";
    EXPECT_TRUE(step.isReadyLineShown());

    std::vector<Sent> selected;
    int configured = 0;
    for (const auto& [name, parameters] : f.sent()) {
        if (name == "Provider.selected") {
            selected.emplace_back(name, parameters);
        } else if (name == "Provider.configured") {
            ++configured;
            EXPECT_EQ(parameters.at("location"), "onboarding");
            EXPECT_EQ(parameters.at("providerID"), "openai");
        }
    }
    EXPECT_EQ(selected.size(), 3u);
    EXPECT_EQ(selected.front().second.at("location"), "onboarding");
    EXPECT_EQ(configured, 1);
}

// A screen reader finds the provider tabs as page tabs of one list; its action on a tab chooses
// that provider and shows its editor as a click does, and on the chosen tab keeps it chosen.
TEST(OnboardingRootViewTest, TheProviderTabsArePageTabsWhoseAccessibleActionChoosesTheProvider) {
    Fixture f;
    OnboardingWindowController controller(f.analytics, f.settings.store(), f.permission);
    ReadinessSettled settled(controller);
    OnboardingProvidersStep& step = *controller.rootView().providersStep();
    auto chosenTabs = [&] {
        std::vector<std::string> chosen;
        for (const auto& provider : DezodiduvOdar::AIProviderRegistry::shared().providers()) {
            if (TestSupport::accessibleState(step.tab(provider->id())).selected) {
                chosen.push_back(provider->id());
            }
        }
        return chosen;
    };
    QAccessibleInterface* anthropic = QAccessible::queryAccessibleInterface(step.tab("anthropic"));
    ASSERT_NE(anthropic, nullptr);
    EXPECT_EQ(anthropic->role(), QAccessible::PageTab);
    EXPECT_EQ(anthropic->text(QAccessible::Name), "Anthropic");
    ASSERT_NE(anthropic->parent(), nullptr);
    EXPECT_EQ(anthropic->parent()->role(), QAccessible::PageTabList);
    EXPECT_EQ(anthropic->parent()->childCount(),
              static_cast<int>(DezodiduvOdar::AIProviderRegistry::shared().providers().size()));
    EXPECT_EQ(chosenTabs(), std::vector<std::string>{"openai-pro-plus"});

    EXPECT_EQ(TestSupport::doFirstAccessibleAction(step.tab("anthropic")),
              QAccessibleActionInterface::pressAction());
    EXPECT_EQ(step.selectedProviderID(), "anthropic");
    ASSERT_NE(step.editor(), nullptr);
    EXPECT_EQ(step.editor()->provider().id(), "anthropic");
    EXPECT_EQ(chosenTabs(), std::vector<std::string>{"anthropic"});

    TestSupport::doFirstAccessibleAction(step.tab("anthropic")); // the chosen tab again
    anthropic->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(step.selectedProviderID(), "anthropic");
    EXPECT_TRUE(step.tab("anthropic")->isChecked()) << "a tab stays chosen";
    EXPECT_EQ(chosenTabs(), std::vector<std::string>{"anthropic"});
}

// A user made Anthropic the default in Settings but never completed the setup: the setup window
// opens on Anthropic, and reading the stored key and session in the background chooses nothing.
TEST(OnboardingRootViewTest, ReadingTheStoredKeysInTheBackgroundChoosesNoProvider) {
    Fixture f;
    f.settings.guiThread = true; // the window's own reads answer from memory; the key comes later
    f.settings.putSecret("anthropic_api_key", "sk-ant-stored");
    f.settings.defaults->setString(SettingsKeys::currentProvider, "anthropic");
    OnboardingWindowController controller(f.analytics, f.settings.store(), f.permission);
    ReadinessSettled settled(controller);
    OnboardingProvidersStep& step = *controller.rootView().providersStep();
    controller.show();
    EXPECT_EQ(step.selectedProviderID(), "anthropic");
    ASSERT_TRUE(ProviderSettingsModel::waitForKeyReads(10s));
    ASSERT_NE(step.editor()->apiKeyField(), nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return step.editor()->apiKeyField()->text() == "sk-ant-stored"; }))
        << "the key read in the background arrived";
    settle(controller.rootView().providerReadiness());
    EXPECT_EQ(f.settings.defaults->string(SettingsKeys::currentProvider), "anthropic");
    EXPECT_TRUE(step.tab("anthropic")->isChecked());
    EXPECT_EQ(f.settings.storedSecret("anthropic_api_key"), "sk-ant-stored");
    controller.window().hide();
}

// A sign-in that is cancelled or fails, and Disconnect, leave the current provider as the user
// chose it meanwhile (here in Settings); only a successful sign-in makes the account current.
TEST(OnboardingRootViewTest, OnlyASuccessfulSignInMakesTheAccountProviderCurrent) {
    SignInSetup s;
    ASSERT_EQ(s.step().selectedProviderID(), "openai-pro-plus");
    ProviderEditor* editor = s.step().editor();
    enum class End { cancel, fail, succeed };
    int attempts = 0;
    for (const auto& [end, status] : std::vector<std::pair<End, std::string>>{
             {End::cancel, "Sign-in canceled."},
             {End::fail, DezodiduvOdar::OpenAIProPlusAuthError::callbackTimeout().description()},
             {End::succeed, ""}}) {
        editor->connectButton()->click();
        ++attempts;
        ASSERT_TRUE(processEventsUntil([&] { return s.controlled.started() == attempts; }));
        s.settings.defaults->setString(SettingsKeys::currentProvider, "anthropic"); // Settings' radio
        switch (end) {
        case End::cancel:
            editor->cancelButton()->click();
            break;
        case End::fail:
            s.controlled.end(SettingsTestRig::ControlledSignIn::Ending::fail);
            break;
        case End::succeed:
            s.controlled.end(SettingsTestRig::ControlledSignIn::Ending::succeed);
            break;
        }
        ASSERT_TRUE(processEventsUntil([&] { return editor->connectButton()->isEnabled(); }));
        EXPECT_EQ(editor->statusLabel()->text().toStdString(), status);
        EXPECT_EQ(s.current(), end == End::succeed ? "openai-pro-plus" : "anthropic") << status;
    }
    // The session counts once the store took it, which may come after the sign-in's end.
    ASSERT_TRUE(processEventsUntil([&] { return editor->connectButton()->text() == "Reconnect"; }, 10s));

    s.settings.defaults->setString(SettingsKeys::currentProvider, "anthropic");
    editor->disconnectButton()->click();
    ASSERT_TRUE(processEventsUntil([&] {
        return editor->connectButton()->text() == "Connect in Browser" &&
               editor->connectButton()->isEnabled();
    }));
    settle(s.root->providerReadiness()); // the checks Disconnect started may not choose either
    EXPECT_FALSE(s.signIn.hasStoredSession());
    EXPECT_EQ(s.current(), "anthropic") << "Disconnect chooses nothing";
}

// The setup window, closed on the account tab, comes back for the sign-in it started itself, not
// for one started in the Settings window.
TEST(OnboardingRootViewTest, OnlyTheStepsOwnSignInBringsTheClosedSetupBack) {
    SignInSetup s;
    OnboardingRootView& root = *s.root;
    ASSERT_EQ(s.step().selectedProviderID(), "openai-pro-plus");
    root.show();
    root.hide();

    AIProvidersPreferencesPage settingsTab(s.context());
    settingsTab.selectProvider("openai-pro-plus");
    settingsTab.editor()->connectButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return s.controlled.started() == 1; }));
    s.controlled.end(SettingsTestRig::ControlledSignIn::Ending::succeed);
    // Ended as the tab shows it: the stored session already reads "Reconnect" while the sign-in
    // still runs (a late progress line redraws the tab), its button off until the outcome comes.
    ASSERT_TRUE(processEventsUntil([&] {
        const QPushButton* connect = settingsTab.editor()->connectButton();
        return connect->text() == "Reconnect" && connect->isEnabled();
    }));
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(root.isVisible()) << "a sign-in started in Settings leaves the setup closed";

    root.show();
    s.step().editor()->connectButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return s.controlled.started() == 2; }));
    root.hide();
    s.controlled.end(SettingsTestRig::ControlledSignIn::Ending::succeed);
    EXPECT_TRUE(processEventsUntil([&] { return root.isVisible(); })) << "its own sign-in brings it back";
    root.hide();
}

// The ready line and "Complete" tell whether the chosen tab's provider is configured: completing
// leaves that provider as the default one, so another configured provider does not enable it.
// Choosing a tab, also the chosen one, clears an ended sign-in's status.
TEST(OnboardingRootViewTest, TheReadyLineAndCompleteFollowTheChosenTabAndChoosingATabClearsTheStatus) {
    SignInSetup s;
    s.settings.putSecret("anthropic_api_key", "sk-ant");
    OnboardingProvidersStep& step = s.step();
    ASSERT_EQ(step.selectedProviderID(), "openai-pro-plus");
    step.refreshReadiness();
    settle(s.root->providerReadiness());
    ASSERT_TRUE(s.root->providerReadiness().isConfigured("anthropic"));
    EXPECT_FALSE(step.isReadyLineShown()) << "the account is not connected";
    EXPECT_FALSE(step.canMoveForward()) << "the account is not connected";

    step.tab("anthropic")->click();
    EXPECT_TRUE(processEventsUntil([&] { return step.isReadyLineShown(); }, 10s));
    EXPECT_TRUE(step.canMoveForward());
    step.tab("openai")->click();
    EXPECT_TRUE(processEventsUntil([&] { return !step.isReadyLineShown(); }, 10s));
    settle(s.root->providerReadiness());
    EXPECT_FALSE(step.isReadyLineShown()) << "OpenAI has no key";
    EXPECT_FALSE(step.canMoveForward()) << "OpenAI has no key";

    int attempts = 0;
    for (const char* next : {"openai-pro-plus", "anthropic"}) {
        step.tab("openai-pro-plus")->click();
        step.editor()->connectButton()->click();
        ++attempts;
        ASSERT_TRUE(processEventsUntil([&] { return s.controlled.started() == attempts; }));
        step.editor()->cancelButton()->click();
        ASSERT_TRUE(processEventsUntil([&] { return step.editor()->connectButton()->isEnabled(); }));
        ASSERT_EQ(step.editor()->statusLabel()->text(), "Sign-in canceled.");
        step.tab(next)->click();
        step.tab("openai-pro-plus")->click();
        EXPECT_FALSE(step.editor()->statusLabel()->isVisibleTo(step.editor())) << "after choosing " << next;
        EXPECT_NE(step.editor()->statusLabel()->text(), "Sign-in canceled.") << "after choosing " << next;
    }
}

// A tab choice, also of the chosen tab, never clears the progress of a sign-in that still runs,
// wherever it was started: the user still needs its device code to finish it.
TEST(OnboardingRootViewTest, ARunningSignInsProgressOutlivesATabChoice) {
    SignInSetup s;
    OnboardingProvidersStep& step = s.step();
    AIProvidersPreferencesPage settingsTab(s.context());
    settingsTab.selectProvider("openai-pro-plus");
    struct Case {
        bool startedInSettings;
        const char* next;
    };
    int attempts = 0;
    for (const Case& test : {Case{false, "anthropic"}, Case{false, "openai-pro-plus"},
                             Case{true, "anthropic"}, Case{true, "openai-pro-plus"}}) {
        SCOPED_TRACE(std::string(test.startedInSettings ? "started in Settings" : "started here") +
                     ", then choosing " + test.next);
        step.tab("openai-pro-plus")->click();
        (test.startedInSettings ? settingsTab.editor() : step.editor())->connectButton()->click();
        ++attempts;
        ASSERT_TRUE(processEventsUntil(
            [&] { return step.editor()->statusLabel()->text() == "Waiting for the browser..."; }));

        step.tab(test.next)->click();
        step.tab("openai-pro-plus")->click();
        ProviderEditor* editor = step.editor();
        EXPECT_TRUE(editor->statusLabel()->isVisibleTo(editor));
        EXPECT_EQ(editor->statusLabel()->text(), "Waiting for the browser...");
        EXPECT_TRUE(editor->cancelButton()->isVisibleTo(editor));

        editor->cancelButton()->click();
        ASSERT_TRUE(processEventsUntil([&] { return !s.signIn.isRunning("openai-pro-plus"); }));
    }
    EXPECT_EQ(s.controlled.started(), attempts) << "every start began a sign-in of its own";
}

// The introduction's bullets read as sentences with the keys in this desktop's words, and the
// key groups sit on a line's top edge beside the words.
TEST(OnboardingRootViewTest, TheIntroductionReadsAsSentencesWithLinuxKeys) {
    Fixture f;
    OnboardingWindowController controller(f.analytics, f.settings.store(), f.permission);
    ReadinessSettled settled(controller);
    controller.show();
    std::vector<QString> sentences;
    for (IntroRichBullet* bullet : controller.window().findChildren<IntroRichBullet*>()) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(bullet);
        EXPECT_EQ(accessible->role(), QAccessible::StaticText);
        EXPECT_EQ(accessible->childCount(), 0);
        sentences.push_back(accessible->text(QAccessible::Name));

        // Pieces on one line share its top edge; no piece is squeezed below its ideal size.
        std::map<int, int> piecesPerTop;
        for (QWidget* piece : bullet->flow()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            EXPECT_EQ(piece->size(), piece->sizeHint());
            ++piecesPerTop[piece->y()];
        }
        EXPECT_GE(piecesPerTop.begin()->second, 3) << "the key group shares the first line";
    }
    EXPECT_EQ(sentences,
              (std::vector<QString>{
                  "Press Alt+Space to show Vellicor.",
                  "Press Ctrl+Return to replace the selection, or Return to see the output inside the bar.",
              }));
    std::vector<QString> caps;
    for (ShortcutKeys* keys : controller.window().findChildren<ShortcutKeys*>()) {
        caps.push_back(keys->keys().join('+'));
    }
    EXPECT_EQ(caps, (std::vector<QString>{"Alt+Space", "Ctrl+Return", "Return"}));
    controller.window().hide();
}

} // namespace
