// The account sign-in on the setup window's provider step, beside the Settings window's: which
// sign-in makes the account current, which brings the closed window back, and what a tab choice
// does to the ready line and to a sign-in's status.
#include "OnboardingTestRig.h"
#include "Vellicor/Onboarding/OnboardingProvidersStep.h"
#include "Vellicor/Settings/AIProvidersPreferencesPage.h"

#include <QPushButton>
#include <gtest/gtest.h>

using namespace Vellicor;
using namespace OnboardingTestRig;
using namespace std::chrono_literals;
using TestSupport::processEventsUntil;

namespace {

// A sign-in that is cancelled or fails, and Disconnect, leave the current provider as the user
// chose it meanwhile (here in Settings); only a successful sign-in makes the account current.
TEST(OnboardingSignInTest, OnlyASuccessfulSignInMakesTheAccountProviderCurrent) {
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
TEST(OnboardingSignInTest, OnlyTheStepsOwnSignInBringsTheClosedSetupBack) {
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
TEST(OnboardingSignInTest, TheReadyLineAndCompleteFollowTheChosenTabAndChoosingATabClearsTheStatus) {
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
TEST(OnboardingSignInTest, ARunningSignInsProgressOutlivesATabChoice) {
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

} // namespace
