#include "Platform/Windows/X11WindowSystem.h"
#include "Support/InstalledApplication.h"
#include "Support/TestEnvironment.h"
#include "Support/WebBrowser.h"

#include <gtest/gtest.h>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

// Chromium owns PRIMARY through a window of its own that hangs off the root and carries no pid;
// the owner is still told as Chromium's process, through its top-level window of the same client.
// So is the window holding the keyboard, which its keys reached.
TEST(X11WindowSystemDesktopTest, ABrowsersPrimarySelectionAndKeyboardAreToldAsItsProcess) {
    WebBrowser browser(WebBrowser::Kind::chromium,
                       "<!doctype html><title>page</title><textarea autofocus>Me and him</textarea>");
    ASSERT_TRUE(browser.waitUntilShown()) << "Chromium did not come up";
    ASSERT_TRUE(eventually(
        [&] {
            sendKeys("ctrl+a");
            return runProgram("xclip", {"-selection", "primary", "-o"}) == "Me and him";
        },
        30s))
        << "nothing selected in Chromium";
    EXPECT_EQ(Platform::X11WindowSystem::shared().primarySelectionOwnerProcessID(), browser.pid());
    EXPECT_EQ(Platform::X11WindowSystem::shared().keyboardFocusProcessID(), browser.pid());
}

} // namespace
