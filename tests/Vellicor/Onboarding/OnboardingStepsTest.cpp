// The setup window's walk through its steps: the controls and the signals follow the step, the
// permission page, what Tab and a screen reader reach, and the introduction's sentences.
#include "OnboardingTestRig.h"
#include "Support/AccessibleActions.h"
#include "Vellicor/App/NotificationCenter.h"
#include "Vellicor/Onboarding/AccessibilityPermissionMonitor.h"
#include "Vellicor/Onboarding/IntroBullets.h"
#include "Vellicor/Onboarding/OnboardingPermissionsStep.h"
#include "Vellicor/Onboarding/OnboardingProvidersStep.h"
#include "Vellicor/Onboarding/OnboardingStepIndicator.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <map>

using namespace Vellicor;
using namespace OnboardingTestRig;
using namespace std::chrono_literals;
using TestSupport::processEventsFor;
using TestSupport::processEventsUntil;

namespace {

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

// A user walks from the introduction to the end: the controls follow the step, "Next" waits for
// the permission and "Complete" for a configured provider, and the signals come in the order a
// user produces them, ending with the completion, which stores the flag, posts the notice and
// closes the window; the step stays on the last page.
TEST(OnboardingStepsTest, AWalkThroughTheStepsSendsTheSignalsInOrderAndCompletes) {
    Fixture f;
    OnboardingWindowController& controller = f.controller();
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
TEST(OnboardingStepsTest, ShowingTheWindowAgainContinuesAtTheSameStep) {
    Fixture f;
    f.permission->granted = true;
    OnboardingWindowController& controller = f.controller();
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

// The permission page: a click shows the spinner's wait, the grant turns the page to granted and
// sends "Accessibility.permissionGranted" once, and Next follows.
TEST(OnboardingStepsTest, GrantingThePermissionTurnsThePageToGrantedAndSignalsOnce) {
    Fixture f;
    OnboardingWindowController& controller = f.controller();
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
TEST(OnboardingStepsTest, AnAlreadyGrantedPermissionSendsNoSignal) {
    Fixture f;
    f.permission->granted = true;
    OnboardingWindowController& controller = f.controller();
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
TEST(OnboardingStepsTest, TabReachesEveryControlInReadingOrderWithItsName) {
    Fixture f;
    OnboardingWindowController& controller = f.controller();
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
    // The provider tabs are one stop, the chosen tab, as a tab bar is; then the chosen provider's
    // editor (the account provider, the default one, offers its sign-in), then the controls bar,
    // whose "Complete" waits for the chosen provider. Choosing another tab keeps that order.
    EXPECT_EQ(tabStops(controller.window()),
              (std::vector<QString>{"OpenAI Pro/Plus", "Connect in Browser", "Back"}))
        << "the page's scroll area takes no stop of its own";
    root.providersStep()->tab("openai")->click();
    settle(root.providerReadiness());
    EXPECT_EQ(tabStops(controller.window()),
              (std::vector<QString>{"OpenAI", "API Key", "Get OpenAI API Key", "Back", "Complete"}))
        << "the card comes before the footer that finishes it";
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

// The setup from the keyboard alone, a key at a time to the focused control as a user types:
// Return and the keypad's Enter press the focused button on every step (Space already did), the
// permission page's hint follows the permission, and on the last step the arrow keys, Home and
// End choose a provider tab and take the focus there. A screen reader meets the window as one.
TEST(OnboardingStepsTest, ReturnPressesTheFocusedButtonAndArrowsChooseTheProviderTab) {
    Fixture f;
    OnboardingWindowController& controller = f.controller();
    OnboardingRootView& root = controller.rootView();
    controller.show();
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&controller.window());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Window);
    EXPECT_EQ(window->text(QAccessible::Name), "Vellicor Setup");

    auto* permissions = static_cast<OnboardingPermissionsStep*>(root.page(OnboardingStep::permissions));
    auto press = [](QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        widget->setFocus(Qt::TabFocusReason);
        SettingsTestRig::pressKey(widget, key, modifiers);
    };
    struct Row {
        const char* what;
        std::function<void()> act;
        OnboardingStep step;
    };
    const Row rows[] = {
        {"Return on Next", [&] { press(root.forwardButton(), Qt::Key_Return); }, OnboardingStep::permissions},
        {"Return on Back", [&] { press(root.backButton(), Qt::Key_Return); }, OnboardingStep::intro},
        {"Enter on Next", [&] { press(root.forwardButton(), Qt::Key_Enter, Qt::KeypadModifier); },
         OnboardingStep::permissions},
        {"Return on Grant Permission",
         [&] {
             ASSERT_TRUE(processEventsUntil([&] { return root.permissionMonitor().hasChecked(); }));
             EXPECT_EQ(permissions->hint()->text(), OnboardingPermissionsStep::missingHint);
             press(permissions->grantButton(), Qt::Key_Return);
         },
         OnboardingStep::permissions},
        {"Return on the disabled Next", [&] { press(root.forwardButton(), Qt::Key_Return); },
         OnboardingStep::permissions},
        {"Return on Next once granted",
         [&] {
             f.permission->granted = true;
             root.permissionMonitor().refresh();
             ASSERT_TRUE(processEventsUntil([&] { return root.forwardButton()->isEnabled(); }));
             EXPECT_EQ(permissions->hint()->text(), OnboardingPermissionsStep::grantedHint)
                 << "the hint follows the permission";
             press(root.forwardButton(), Qt::Key_Return);
         },
         OnboardingStep::providers},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.act();
        EXPECT_EQ(root.step(), row.step);
    }
    EXPECT_EQ(f.permission->requests, 1) << "Return on Grant Permission asks once";

    OnboardingProvidersStep& step = *root.providersStep();
    struct Arrow {
        int key;
        const char* chosen;
    };
    for (const Arrow arrow : {Arrow{Qt::Key_Left, "openai-pro-plus"}, Arrow{Qt::Key_Right, "openai"},
                              Arrow{Qt::Key_Down, "anthropic"}, Arrow{Qt::Key_End, "openrouter"},
                              Arrow{Qt::Key_Right, "openrouter"}, Arrow{Qt::Key_Up, "xai"},
                              Arrow{Qt::Key_Home, "openai-pro-plus"}}) {
        SCOPED_TRACE(arrow.chosen);
        press(step.tab(step.selectedProviderID()), arrow.key);
        EXPECT_EQ(step.selectedProviderID(), arrow.chosen);
        EXPECT_EQ(step.editor()->provider().id(), arrow.chosen);
        EXPECT_EQ(controller.window().focusWidget(), step.tab(arrow.chosen));
    }
    const auto sent = f.sent();
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                            [](const Sent& signal) { return signal.first == "Provider.selected"; }),
              5)
        << "each tab an arrow moved to is chosen as a click chooses it";

    // Return on Complete completes, once the chosen provider is configured.
    step.tab("openai")->click();
    f.settings.store().saveApiKey("sk-key", f.openAI());
    step.refreshReadiness();
    ASSERT_TRUE(processEventsUntil([&] { return root.forwardButton()->isEnabled(); }));
    press(root.forwardButton(), Qt::Key_Return);
    EXPECT_EQ(f.settings.defaults->boolean(SettingsKeys::didCompleteOnboarding), true);
    controller.window().hide();
}

// The introduction's bullets read as sentences with the keys in this desktop's words, and the
// key groups sit on a line's top edge beside the words.
TEST(OnboardingStepsTest, TheIntroductionReadsAsSentencesWithLinuxKeys) {
    Fixture f;
    OnboardingWindowController& controller = f.controller();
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
