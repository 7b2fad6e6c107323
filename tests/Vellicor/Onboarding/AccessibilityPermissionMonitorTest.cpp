#include "Vellicor/Onboarding/AccessibilityPermissionMonitor.h"

#include "Platform/Analytics/RecordingAnalyticsClient.h"
#include "Support/GuiApplication.h"
#include "Support/QtTestApplication.h"
#include "Support/TestSettings.h"
#include "Vellicor/Onboarding/FakeAccessibilityPermission.h"

#include <gtest/gtest.h>

using namespace Vellicor;
using namespace std::chrono_literals;
using TestSupport::processEventsFor;
using TestSupport::processEventsUntil;

namespace {

struct Fixture {
    Fixture() {
        TestSupport::qtApplication();
        TestSupport::useShippedCatalog();
    }

    std::vector<std::string> sentNames() {
        EXPECT_TRUE(analytics.waitUntilIdle(std::chrono::seconds(10)));
        std::vector<std::string> names;
        for (const auto& sent : client->sent()) {
            names.push_back(sent.name);
        }
        return names;
    }

    TestSupport::TestSettings settings;
    std::shared_ptr<Platform::RecordingAnalyticsClient> client =
        std::make_shared<Platform::RecordingAnalyticsClient>();
    AppAnalytics analytics{client, settings.store(), "APP-ID"};
    std::shared_ptr<TestSupport::FakeAccessibilityPermission> permission =
        std::make_shared<TestSupport::FakeAccessibilityPermission>();
};

// Already granted: the first check shows it, and a request does nothing at all.
TEST(AccessibilityPermissionMonitorTest, AGrantedPermissionIsNotRequestedAgain) {
    Fixture f;
    f.permission->granted = true;
    AccessibilityPermissionMonitor monitor(f.permission, f.analytics);
    EXPECT_FALSE(monitor.isGranted()) << "missing until the first check answers";
    ASSERT_TRUE(processEventsUntil([&] { return monitor.isGranted(); }));

    monitor.requestPermission();
    processEventsFor(100ms);
    EXPECT_EQ(f.permission->requests, 0);
    EXPECT_FALSE(monitor.isRequesting());
    EXPECT_FALSE(monitor.isPolling());
    EXPECT_TRUE(f.sentNames().empty());
}

// Two clicks in a row: two requests and two signals, one poll. Checks arrive at the rate of
// one poll (each poll would check once per half second, and a timer never fires early), and
// the grant is seen by the poll's next check; then the poll ends.
TEST(AccessibilityPermissionMonitorTest, TwoRequestsMakeOnePollThatEndsWhenGranted) {
    Fixture f;
    AccessibilityPermissionMonitor monitor(f.permission, f.analytics);
    ASSERT_TRUE(processEventsUntil([&] { return monitor.hasChecked(); }));
    int changes = 0;
    QObject::connect(&monitor, &AccessibilityPermissionMonitor::changed, [&] { ++changes; });

    const auto start = std::chrono::steady_clock::now();
    const int checksBefore = f.permission->checks;
    monitor.requestPermission();
    monitor.requestPermission();
    EXPECT_TRUE(monitor.isRequesting());
    EXPECT_TRUE(monitor.isPolling());
    EXPECT_GE(changes, 1);
    ASSERT_TRUE(processEventsUntil([&] { return f.permission->requests == 2; }));
    processEventsFor(1600ms);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const int pollChecks = f.permission->checks - checksBefore;
    // One check after each request, then one per interval of the single poll.
    const auto intervals = static_cast<int>(elapsed / AccessibilityPermissionMonitor::pollInterval);
    EXPECT_GE(pollChecks, 3);
    EXPECT_LE(pollChecks, 2 + intervals + 1) << "more than one poll is checking";
    EXPECT_FALSE(monitor.isGranted());
    EXPECT_TRUE(monitor.isRequesting());

    const int checksAtGrant = f.permission->checks;
    f.permission->granted = true;
    ASSERT_TRUE(processEventsUntil([&] { return monitor.isGranted(); }));
    EXPECT_LE(f.permission->checks - checksAtGrant, 2) << "the grant is seen by the next check";
    EXPECT_FALSE(monitor.isRequesting());
    EXPECT_FALSE(monitor.isPolling());
    const int checksAfterGrant = f.permission->checks;
    processEventsFor(1200ms);
    EXPECT_EQ(f.permission->checks, checksAfterGrant) << "the poll ended";

    EXPECT_EQ(f.sentNames(), (std::vector<std::string>{"Accessibility.permissionRequested",
                                                       "Accessibility.permissionRequested"}));
}

// A permission granted while no poll runs is seen by the next refresh; one withdrawn later is
// seen the same way, and a refresh that sees it granted ends a running poll.
TEST(AccessibilityPermissionMonitorTest, RefreshFollowsThePermissionBothWays) {
    Fixture f;
    AccessibilityPermissionMonitor monitor(f.permission, f.analytics);
    ASSERT_TRUE(processEventsUntil([&] { return monitor.hasChecked(); }));
    EXPECT_FALSE(monitor.isPolling());

    f.permission->granted = true;
    monitor.refresh();
    ASSERT_TRUE(processEventsUntil([&] { return monitor.isGranted(); }));
    f.permission->granted = false;
    monitor.refresh();
    ASSERT_TRUE(processEventsUntil([&] { return !monitor.isGranted(); }));

    monitor.requestPermission();
    ASSERT_TRUE(monitor.isPolling());
    f.permission->granted = true;
    monitor.refresh();
    ASSERT_TRUE(processEventsUntil([&] { return monitor.isGranted(); }));
    EXPECT_FALSE(monitor.isPolling());
    EXPECT_FALSE(monitor.isRequesting());
}

// The desktop's way: the request itself switches the bus on, so the first check of the poll
// already finds it granted.
TEST(AccessibilityPermissionMonitorTest, ARequestThatEnablesTheBusIsGrantedAtOnce) {
    Fixture f;
    f.permission->grantOnRequest = true;
    AccessibilityPermissionMonitor monitor(f.permission, f.analytics);
    ASSERT_TRUE(processEventsUntil([&] { return monitor.hasChecked(); }));
    monitor.requestPermission();
    ASSERT_TRUE(processEventsUntil([&] { return monitor.isGranted(); }));
    EXPECT_EQ(f.permission->requests, 1);
    EXPECT_FALSE(monitor.isRequesting());
    EXPECT_FALSE(monitor.isPolling());
}

// A check the desktop does not answer in time (a busy session bus) is no answer: a grant seen
// before stays, so the setup's Next is not taken away, and nothing seen before stays unchecked.
TEST(AccessibilityPermissionMonitorTest, ACheckTheDesktopDoesNotAnswerKeepsTheLastAnswer) {
    Fixture f;
    f.permission->answers = false;
    AccessibilityPermissionMonitor monitor(f.permission, f.analytics);
    ASSERT_TRUE(monitor.waitUntilIdle(10s));
    QCoreApplication::processEvents();
    EXPECT_FALSE(monitor.hasChecked());

    f.permission->answers = true;
    f.permission->granted = true;
    monitor.refresh();
    ASSERT_TRUE(processEventsUntil([&] { return monitor.isGranted(); }));
    int changes = 0;
    QObject::connect(&monitor, &AccessibilityPermissionMonitor::changed, [&] { ++changes; });

    f.permission->answers = false;
    const int checksBefore = f.permission->checks;
    monitor.refresh();
    ASSERT_TRUE(processEventsUntil([&] { return f.permission->checks > checksBefore; }));
    ASSERT_TRUE(monitor.waitUntilIdle(10s));
    QCoreApplication::processEvents();
    EXPECT_TRUE(monitor.isGranted());
    EXPECT_EQ(changes, 0);
}

} // namespace
