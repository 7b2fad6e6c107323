#pragma once

#include "DezodiduvOdar/AIProviderRegistry.h"
#include "Platform/Analytics/RecordingAnalyticsClient.h"
#include "Support/GuiApplication.h"
#include "Support/QtTestApplication.h"
#include "Support/TestSettings.h"
#include "Vellicor/Diagnostics/AppAnalytics.h"
#include "Vellicor/Onboarding/FakeAccessibilityPermission.h"
#include "Vellicor/Onboarding/OnboardingProvidersStep.h"
#include "Vellicor/Onboarding/OnboardingRootView.h"
#include "Vellicor/Onboarding/OnboardingWindowController.h"
#include "Vellicor/Onboarding/ProviderReadiness.h"
#include "Vellicor/Settings/SettingsKeys.h"
#include "Vellicor/Settings/SettingsWindowTestRig.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What the tests of the setup window share: its services over test settings and a recording
// analytics client, and the waits for its readiness checks.
namespace OnboardingTestRig {

// A readiness check still running reads the test's secret store: it ends before the store goes.
struct ReadinessSettled {
    explicit ReadinessSettled(Vellicor::OnboardingWindowController& controller) : controller(controller) {}
    ~ReadinessSettled() {
        EXPECT_TRUE(controller.rootView().providerReadiness().waitUntilIdle(std::chrono::seconds(10)));
    }
    Vellicor::OnboardingWindowController& controller;
};

using Sent = std::pair<std::string, Platform::AnalyticsParameters>;

// The services of a setup window under test: settings in memory, analytics recorded, and the
// permission as the test sets it.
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

    // The setup window over these services, made on the first call (once the test has set the
    // permission and the store up) and kept to the end; its readiness checks end before the
    // services go.
    Vellicor::OnboardingWindowController& controller(std::function<QString()> toggleShortcutNotice = {}) {
        if (!controller_) {
            controller_ = std::make_unique<Vellicor::OnboardingWindowController>(
                analytics, settings.store(), permission, std::move(toggleShortcutNotice));
            settled_ = std::make_unique<ReadinessSettled>(*controller_);
        }
        return *controller_;
    }

    TestSupport::TestSettings settings;
    std::shared_ptr<Platform::RecordingAnalyticsClient> client =
        std::make_shared<Platform::RecordingAnalyticsClient>();
    Vellicor::AppAnalytics analytics{client, settings.store(), "APP-ID"};
    std::shared_ptr<TestSupport::FakeAccessibilityPermission> permission =
        std::make_shared<TestSupport::FakeAccessibilityPermission>();

private:
    // Last, so they go first: the wait, then the window.
    std::unique_ptr<Vellicor::OnboardingWindowController> controller_;
    std::unique_ptr<ReadinessSettled> settled_;
};

// The setup's root view over the Settings rig's sign-in, which the test lets end, so that the
// Settings window's AI providers tab can share it.
struct SignInSetup : SettingsTestRig::Rig {
    SignInSetup() {
        Vellicor::OnboardingRootView::Services services;
        services.analytics = &analytics;
        services.settingsStore = settings.store();
        services.permission = permission;
        services.completeOnboarding = [] {};
        services.signIn = &signIn;
        root = std::make_unique<Vellicor::OnboardingRootView>(std::move(services));
    }
    ~SignInSetup() {
        // A readiness check still running reads the rig's secret store: it ends before the store goes.
        EXPECT_TRUE(root->providerReadiness().waitUntilIdle(std::chrono::seconds(10)));
        root.reset();
    }
    Vellicor::OnboardingProvidersStep& step() const { return *root->providersStep(); }
    std::optional<std::string> current() const {
        return settings.defaults->string(Vellicor::SettingsKeys::currentProvider);
    }

    std::shared_ptr<TestSupport::FakeAccessibilityPermission> permission =
        std::make_shared<TestSupport::FakeAccessibilityPermission>();
    std::unique_ptr<Vellicor::OnboardingRootView> root;
};

// Delivers every readiness answer still to come, and those of the checks they lead to. A check's
// thread may end before its answer is delivered, so the answer is awaited, not the thread.
inline void settle(Vellicor::ProviderReadiness& readiness) {
    ASSERT_TRUE(
        TestSupport::processEventsUntil([&] { return !readiness.checking(); }, std::chrono::seconds(10)));
}

// Shows the window and walks to the provider step, as a user with the permission granted does.
inline void showProviderStep(Vellicor::OnboardingWindowController& controller) {
    controller.show();
    controller.rootView().goForward();
    controller.rootView().goForward();
    ASSERT_EQ(controller.rootView().step(), Vellicor::OnboardingStep::providers);
}

} // namespace OnboardingTestRig
