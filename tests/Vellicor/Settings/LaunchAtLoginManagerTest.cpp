/*
 * Tests the launch-at-login manager over an in-memory login item and a recording logger. A change
 * reaches the login item only when its status differs from the wanted state. The choice goes to
 * the caller's writer only when the call's third argument is true. A failure is logged and
 * reported in the result, and a stored choice is written back reversed. Each case builds a fresh
 * Fixture, so call counts, writes and log lines start empty.
 */
#include "Vellicor/Settings/LaunchAtLoginManager.h"

#include "Platform/LoginItem/InMemoryLoginItem.h"
#include "Support/RecordingLogger.h"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

using namespace Vellicor;
using Platform::LoginItemStatus;

namespace {

// Members initialize in declaration order, so the login item and logger exist before the manager
// that takes them; writes records, in order, every value the manager passes to store, the writer
// handed into each call.
struct Fixture {
    Platform::InMemoryLoginItem loginItem;
    TestSupport::RecordingLogger logger;
    LaunchAtLoginManager manager{loginItem, logger};
    std::vector<bool> writes;
    LaunchAtLoginManager::ChoiceWriter store = [this](bool value) { writes.push_back(value); };
};

TEST(LaunchAtLoginManagerTest, RegistersOrUnregistersOnlyWhenTheStateDiffers) {
    struct Case {
        bool wanted;
        LoginItemStatus status;
        int registers;
        int unregisters;
    };
    // Wanting on registers from every status but enabled; wanting off unregisters only from
    // enabled and requiresApproval, so {false, requiresApproval} unregisters once while {false,
    // notFound} touches nothing.
    const Case cases[] = {
        {true, LoginItemStatus::notRegistered, 1, 0},    {true, LoginItemStatus::notFound, 1, 0},
        {true, LoginItemStatus::requiresApproval, 1, 0}, {true, LoginItemStatus::enabled, 0, 0},
        {false, LoginItemStatus::enabled, 0, 1},         {false, LoginItemStatus::requiresApproval, 0, 1},
        {false, LoginItemStatus::notRegistered, 0, 0},   {false, LoginItemStatus::notFound, 0, 0},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.loginItem.setStatus(c.status);
        LaunchAtLoginResult result = f.manager.setLaunchAtLoginEnabled(c.wanted, f.store, true);
        SCOPED_TRACE(testing::Message() << "wanted " << c.wanted << " status " << int(c.status));
        EXPECT_TRUE(result.succeeded);
        EXPECT_EQ(f.loginItem.registerCalls(), c.registers);
        EXPECT_EQ(f.loginItem.unregisterCalls(), c.unregisters);
        EXPECT_EQ(f.writes, std::vector<bool>{c.wanted}); // stored before the login item is touched
        EXPECT_TRUE(f.logger.lines().empty());
    }
}

TEST(LaunchAtLoginManagerTest, LaunchAppliesTheChoiceWithoutStoringIt) {
    Fixture f;
    // With the third argument false, as at launch, the login item reaches the wanted state but the
    // writer is never called.
    LaunchAtLoginResult result = f.manager.setLaunchAtLoginEnabled(true, f.store, false);
    EXPECT_TRUE(result.succeeded);
    EXPECT_TRUE(result.enabled);
    EXPECT_EQ(f.loginItem.status(), LoginItemStatus::enabled);
    EXPECT_TRUE(f.writes.empty());
}

// A failed change is logged, reported to the caller and the stored choice goes back, so the
// switch does not show launch at login as on while it is off (or off while it is on).
TEST(LaunchAtLoginManagerTest, FailedChangeIsReportedAndTheStoredChoiceReverts) {
    for (bool wanted : {true, false}) {
        Fixture f;
        // Starting from the opposite status forces a register or unregister, which the injected
        // failure then makes fail.
        f.loginItem.setStatus(wanted ? LoginItemStatus::notRegistered : LoginItemStatus::enabled);
        f.loginItem.setFailure("Could not write /home/u/.config/autostart/com.vellicor.Vellicor.desktop: "
                               "Permission denied");
        LaunchAtLoginResult result = f.manager.setLaunchAtLoginEnabled(wanted, f.store, true);
        EXPECT_FALSE(result.succeeded);
        // The result reports the state actually in effect, which is the opposite of what was
        // asked.
        EXPECT_EQ(result.enabled, !wanted);
        EXPECT_EQ(
            result.errorDescription,
            "Could not write /home/u/.config/autostart/com.vellicor.Vellicor.desktop: Permission denied");
        // The writer sees the wanted value first and then its reversal, e.g. {true, false} when
        // turning on fails.
        EXPECT_EQ(f.writes, (std::vector<bool>{wanted, !wanted}));
        EXPECT_EQ(f.logger.lines(),
                  std::vector<std::string>{std::string("ERROR Failed to update launch at login state to ") +
                                           (wanted ? "true" : "false") +
                                           ". (Could not write /home/u/.config/autostart/"
                                           "com.vellicor.Vellicor.desktop: Permission denied)"});
    }

    // At launch nothing was stored, so nothing is reverted; the caller still learns of it.
    Fixture f;
    f.loginItem.setFailure("Read-only file system");
    LaunchAtLoginResult result = f.manager.setLaunchAtLoginEnabled(true, f.store, false);
    EXPECT_FALSE(result.succeeded);
    EXPECT_TRUE(f.writes.empty());
    EXPECT_EQ(f.logger.lines().size(), 1u);
}

} // namespace
