// Writes pictures of the setup window's pages into <build>/screenshots/ for a person to look at:
// the introduction, the permission page missing, waiting and granted, and the provider page
// before and after a provider is configured.
#include "DezodiduvOdar/AIProviderRegistry.h"
#include "OnboardingTestRig.h"
#include "Platform/Analytics/RecordingAnalyticsClient.h"
#include "Support/GuiApplication.h"
#include "Support/QtTestApplication.h"
#include "Support/TestSettings.h"
#include "Vellicor/Onboarding/AccessibilityPermissionMonitor.h"
#include "Vellicor/Onboarding/FakeAccessibilityPermission.h"
#include "Vellicor/Onboarding/OnboardingPermissionsStep.h"
#include "Vellicor/Onboarding/OnboardingProvidersStep.h"
#include "Vellicor/Onboarding/OnboardingRootView.h"
#include "Vellicor/Onboarding/OnboardingWindowController.h"
#include "Vellicor/Onboarding/ProviderReadiness.h"
#include "Vellicor/Settings/ProviderEditor.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace Vellicor;
using OnboardingTestRig::ReadinessSettled;
using TestSupport::processEventsUntil;

namespace {

// Flushes pending events first so the grab shows queued repaints, then saves the image under the
// build directory's screenshots folder and returns its path; a wrong size or failed save only
// marks the test failed, so the later pictures are still written.
QString write(QWidget& window, const QString& name) {
    QCoreApplication::processEvents();
    const QImage image = window.grab().toImage();
    const QString directory = QStringLiteral(VELLICOR_BUILD_DIR "/screenshots");
    QDir().mkpath(directory);
    const QString path = directory + "/" + name;
    // Each page is expected at 760 by 560 pixels; an image of another size is still saved.
    EXPECT_EQ(image.size(), QSize(760, 560));
    EXPECT_TRUE(image.save(path)) << path.toStdString();
    return path;
}

// The pictures are taken in page order on one controller and one settings store, so each state
// builds on what the previous steps left behind.
TEST(OnboardingScreenshotsTest, WritesEveryStep) {
    TestSupport::qtApplication();
    TestSupport::useShippedCatalog();
    TestSupport::TestSettings settings;
    AppAnalytics analytics{std::make_shared<Platform::RecordingAnalyticsClient>(), settings.store(),
                           "APP-ID"};
    auto permission = std::make_shared<TestSupport::FakeAccessibilityPermission>();
    OnboardingWindowController controller(analytics, settings.store(), permission);
    ReadinessSettled settled(controller);
    OnboardingRootView& root = controller.rootView();
    ControllerWindow& window = controller.window();
    controller.show();
    // The introduction is grabbed right after show, before any goForward.
    write(window, "onboarding-1-intro.png");

    root.goForward();
    // Waiting for the monitor's first check keeps the picture from showing the state it had before
    // any check ran.
    ASSERT_TRUE(processEventsUntil([&] { return root.permissionMonitor().hasChecked(); }));
    write(window, "onboarding-2-permission-missing.png");
    // The static_cast relies on the permissions page being an OnboardingPermissionsStep; it is not
    // checked.
    auto* permissions = static_cast<OnboardingPermissionsStep*>(root.page(OnboardingStep::permissions));
    permissions->grantButton()->click();
    // Grabbed straight after the click, while the fake still reports no permission, so the page
    // shows its waiting state.
    write(window, "onboarding-2-permission-waiting.png");
    permission->granted = true;
    // The forward button turns on only once the monitor notices the fake's new value, so the test
    // waits for it.
    ASSERT_TRUE(processEventsUntil([&] { return root.forwardButton()->isEnabled(); }));
    write(window, "onboarding-2-permission-granted.png");

    root.goForward();
    ASSERT_TRUE(processEventsUntil([&] { return root.providerReadiness().hasChecked(); }));
    write(window, "onboarding-3-provider-missing.png");
    // A locked keyring: the step says why Complete stays off.
    settings.secrets.items().setFailure(
        Platform::InMemorySecretStore::Operation::read,
        Platform::SecretStoreStatus::failure(2, "Cannot unlock the collection"));
    // A readiness check is started again so it meets the failing read and shows the notice.
    root.providersStep()->refreshReadiness();
    ASSERT_TRUE(processEventsUntil([&] { return root.providersStep()->silenceNotice()->isVisible(); }));
    write(window, "onboarding-3-provider-store-silent.png");
    // Passing std::nullopt removes the read failure, so later checks read the store normally.
    settings.secrets.items().setFailure(Platform::InMemorySecretStore::Operation::read, std::nullopt);
    // The ready line belongs to the chosen tab: the user picks OpenAI and pastes a key.
    root.providersStep()->tab("openai")->click();
    root.providersStep()->editor()->apiKeyField()->insert("sk-test");
    // Inserting into the field only changes the editor; the key is saved through the store
    // directly so the next readiness check finds it.
    settings.store().saveApiKey("sk-test", *DezodiduvOdar::AIProviderRegistry::shared().provider("openai"));
    root.providersStep()->refreshReadiness();
    ASSERT_TRUE(processEventsUntil([&] { return root.forwardButton()->isEnabled(); }));
    // Forward turning on and the ready line appearing are awaited separately.
    ASSERT_TRUE(processEventsUntil([&] { return root.providersStep()->isReadyLineShown(); }));
    write(window, "onboarding-3-provider-ready.png");
    // The keyring refuses the next key (its unlock prompt dismissed): the field keeps it and says so.
    for (auto operation :
         {Platform::InMemorySecretStore::Operation::update, Platform::InMemorySecretStore::Operation::add}) {
        // Both update and add are made to fail, so the new key is refused whichever of the two the
        // store is asked for.
        settings.secrets.items().setFailure(
            operation,
            Platform::SecretStoreStatus::failure(2, "Cannot create an item in a locked collection"));
    }
    QLineEdit* field = root.providersStep()->editor()->apiKeyField();
    field->setText("sk-refused");
    // QLineEdit::setText does not emit textEdited, so the signal is emitted by hand to run the
    // same path as typing.
    emit field->textEdited(field->text());
    ASSERT_TRUE(processEventsUntil([&] {
        return !root.providersStep()->editor()->keyStateLabel()->isHidden() &&
               root.providersStep()->editor()->keyStateLabel()->text() ==
                   ProviderSettingsModel::keyRefusedText;
    }));
    // After the refusal, Complete must turn off again before the last picture is taken.
    ASSERT_TRUE(processEventsUntil([&] { return !root.forwardButton()->isEnabled(); }));
    write(window, "onboarding-3-provider-key-refused.png");
    window.hide();
}

// The last step on a desktop without a tray whose window manager holds Alt+Space.
TEST(OnboardingScreenshotsTest, WritesTheLastStepWithTheToggleShortcutNotice) {
    TestSupport::qtApplication();
    TestSupport::useShippedCatalog();
    TestSupport::TestSettings settings;
    AppAnalytics analytics{std::make_shared<Platform::RecordingAnalyticsClient>(), settings.store(),
                           "APP-ID"};
    auto permission = std::make_shared<TestSupport::FakeAccessibilityPermission>();
    // With permission granted from the start, the two goForward calls reach the provider page
    // without waiting.
    permission->granted = true;
    // The last argument supplies the notice text that the provider step shows about the held
    // shortcut.
    OnboardingWindowController controller(analytics, settings.store(), permission, [] {
        return QStringLiteral(
            "Alt+Space is used by another program, so it does not open Vellicor. To choose "
            "another shortcut, start Vellicor again: its Settings window opens, then record "
            "one for \"Show Vellicor\" on the General tab.");
    });
    ReadinessSettled settled(controller);
    OnboardingRootView& root = controller.rootView();
    controller.show();
    root.goForward();
    root.goForward();
    ASSERT_TRUE(processEventsUntil([&] { return root.providerReadiness().hasChecked(); }));
    // The notice is asserted directly, not awaited, once the readiness check has finished.
    ASSERT_TRUE(root.providersStep()->toggleShortcutNotice()->isVisible());
    write(controller.window(), "onboarding-3-provider-shortcut-held.png");
    // Hiding the window keeps it from staying on screen after the test.
    controller.window().hide();
}

} // namespace
