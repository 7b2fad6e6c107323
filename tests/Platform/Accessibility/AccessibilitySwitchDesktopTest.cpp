#include "Platform/Accessibility/AccessibilitySwitch.h"
#include "Support/InstalledApplication.h"

#include <gtest/gtest.h>

namespace {

// Sets the switch as another program does (the desktop's settings), and waits for its answer.
void setSwitch(bool enabled) {
    TestSupport::runProgram("gdbus", {"call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                                      "/org/a11y/bus", "--method", "org.freedesktop.DBus.Properties.Set",
                                      "org.a11y.Status", "IsEnabled", enabled ? "<true>" : "<false>"});
}

struct SwitchLeftOn {
    ~SwitchLeftOn() { setSwitch(true); }
};

// The switch is kept from the launcher's signals, so a read asks nobody; a change made just
// before a read is read all the same, each way, and the last of several changes wins.
TEST(AccessibilitySwitchDesktopTest, ASwitchSetJustBeforeAReadIsReadAsSet) {
    SwitchLeftOn restore;
    Platform::AccessibilitySwitchWatch watch;
    ASSERT_TRUE(watch.isEnabled()); // the virtual desktop starts with it on
    for (const bool enabled : {false, true, false, false, true}) {
        setSwitch(enabled);
        EXPECT_EQ(watch.isEnabled(), enabled) << "after setting it " << (enabled ? "on" : "off");
    }
    setSwitch(false);
    setSwitch(true);
    setSwitch(false);
    EXPECT_FALSE(watch.isEnabled()) << "after on, off, on, off";
}

} // namespace
