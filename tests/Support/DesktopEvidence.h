#pragma once

#include <string>

namespace Platform {
class Accessibility;
}

namespace TestSupport {

// What the desktop showed when a program a test drives did not come up as it should: a picture
// of the screen, the windows with the active one and the keyboard focus, and, given the test's
// accessibility connection, the accessible tree of the frontmost program's active window with
// its focus marked. Kept in the desktop session's log folder ($DESKTOP_SESSION_LOGS, else
// desktop-logs/ in the build folder) under the test's name and what. Answers a line naming the
// files, for the failure message.
std::string keepDesktopEvidence(const std::string& what, Platform::Accessibility* accessibility = nullptr);

} // namespace TestSupport
