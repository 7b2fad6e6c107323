// The setup window's provider step: "Complete" and the ready line follow the stored keys, its
// lines stay in view, it says when the secret store does not answer and never waits for it, its
// tabs and the embedded editor store the choice and the key, and the shortcut notice.
#include "OnboardingTestRig.h"
#include "Support/AccessibleActions.h"
#include "Vellicor/Onboarding/OnboardingProvidersStep.h"
#include "Vellicor/Settings/ProviderEditor.h"
#include "Vellicor/Settings/ProviderSettingsModel.h"

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <gtest/gtest.h>

using namespace Vellicor;
using namespace OnboardingTestRig;
using namespace std::chrono_literals;
using TestSupport::processEventsUntil;

namespace {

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

// The last step says what the application knows of the toggle shortcut each time it is shown:
// nothing while it works, the notice while another program holds it.
TEST(OnboardingProviderStepTest, TheLastStepSaysWhenTheToggleShortcutIsHeldElsewhere) {
    QString notice; // outlives the window, which asks it
    Fixture f;
    f.permission->granted = true;
    OnboardingWindowController& controller = f.controller([&notice] { return notice; });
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

// "Complete" follows the stored keys: a key enables it and shows the ready line on its tab,
// removing the key disables it again.
TEST(OnboardingProviderStepTest, CompleteIsEnabledExactlyWhileAProviderIsConfigured) {
    Fixture f;
    f.permission->granted = true;
    OnboardingWindowController& controller = f.controller();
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
TEST(OnboardingProviderStepTest, TheProviderStepKeepsItsLinesInViewWithoutMovingSideways) {
    using Platform::InMemorySecretStore;
    for (const int height : {560, 540}) {
        SCOPED_TRACE(height);
        Fixture f;
        f.permission->granted = true;
        OnboardingWindowController& controller = f.controller([] {
            return QStringLiteral("Alt+Space is used by another program, so it does not open Vellicor. To "
                                  "choose another shortcut, start Vellicor again: its Settings window opens, "
                                  "then record one for \"Show Vellicor\" on the General tab.");
        });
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

// At the window's own size (760 x 560) the last step shows all it says without a scroll bar and
// without cutting anything: the header's symbol, the tabs, the card and the ready line, with and
// without the shortcut notice, and the account provider's taller card.
TEST(OnboardingProviderStepTest, AtItsOwnSizeTheLastStepShowsEveryLineWithoutAScrollBar) {
    struct Case {
        const char* provider;
        bool notice;
    };
    for (const Case c : {Case{"openai", false}, Case{"openai", true}, Case{"openai-pro-plus", true}}) {
        SCOPED_TRACE(testing::Message() << c.provider << (c.notice ? " with the notice" : ""));
        Fixture f;
        f.permission->granted = true;
        OnboardingWindowController& controller = f.controller([notice = c.notice] {
            return notice ? QStringLiteral("Alt+Space is used by another program, so it does not open "
                                           "Vellicor. To choose another shortcut, start Vellicor again: its "
                                           "Settings window opens, then record one for \"Show Vellicor\" on "
                                           "the General tab.")
                          : QString();
        });
        OnboardingRootView& root = controller.rootView();
        ASSERT_NO_FATAL_FAILURE(showProviderStep(controller));
        ASSERT_EQ(controller.window().size(), QSize(760, 560));
        OnboardingProvidersStep& step = *root.providersStep();
        step.selectProvider(c.provider);
        const bool apiKey = std::string(c.provider) != "openai-pro-plus"; // the account: its sign-in
        if (apiKey) {
            f.settings.store().saveApiKey("sk-key", f.openAI());
        }
        step.refreshReadiness();
        settle(root.providerReadiness());
        ASSERT_EQ(step.isReadyLineShown(), apiKey);
        QCoreApplication::processEvents();
        EXPECT_FALSE(step.scrollArea()->verticalScrollBar()->isVisible()) << "the page scrolls";
        for (QWidget* part : {step.headerSymbol(), static_cast<QWidget*>(step.tab(c.provider)),
                              static_cast<QWidget*>(step.editor())}) {
            EXPECT_TRUE(wholeInView(part)) << part->metaObject()->className();
        }
        EXPECT_EQ(wholeInView(step.readyLine()), apiKey);
        EXPECT_EQ(wholeInView(step.toggleShortcutNotice()), c.notice);
        settle(root.providerReadiness());
        controller.window().hide();
    }
}

// A locked keyring is no missing provider: while no provider could be read, the step says that
// the secret store did not answer, as a text a screen reader finds, and says nothing of the kind
// when the store answered that nothing is stored or once a provider is configured.
TEST(OnboardingProviderStepTest, TheStepSaysWhenTheSecretStoreDidNotAnswer) {
    using Platform::InMemorySecretStore;
    const QString silence = QStringLiteral("The secret store did not answer; it may be locked.");
    Fixture f;
    f.permission->granted = true;
    OnboardingWindowController& controller = f.controller();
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
TEST(OnboardingProviderStepTest, AHangingSecretStoreNeverBlocksTheWindow) {
    Fixture f;
    f.permission->granted = true;
    f.settings.guiThread = true;
    f.settings.secrets.close();
    OnboardingWindowController& controller = f.controller();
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

// The provider step embeds the Settings window's editor without its model choice: a tab makes
// its provider current (and says so every time), a key typed into the editor is stored trimmed
// and makes that provider current and usable, once announced, and "Complete" follows.
TEST(OnboardingProviderStepTest, TheProviderStepsTabsAndEmbeddedEditorStoreTheChoiceAndTheKey) {
    Fixture f;
    OnboardingWindowController& controller = f.controller();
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
TEST(OnboardingProviderStepTest, TheProviderTabsArePageTabsWhoseAccessibleActionChoosesTheProvider) {
    Fixture f;
    OnboardingWindowController& controller = f.controller();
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
TEST(OnboardingProviderStepTest, ReadingTheStoredKeysInTheBackgroundChoosesNoProvider) {
    Fixture f;
    f.settings.guiThread = true; // the window's own reads answer from memory; the key comes later
    f.settings.putSecret("anthropic_api_key", "sk-ant-stored");
    f.settings.defaults->setString(SettingsKeys::currentProvider, "anthropic");
    OnboardingWindowController& controller = f.controller();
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

} // namespace
