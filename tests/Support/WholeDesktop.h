#pragma once

#include <string>

namespace TestSupport {

// What the desktop the tests run on lacks, of what desktop-session.sh starts and the desktop
// tests stand on: the display, a window manager, the accessibility bus and the Secret Service.
// Empty when it is whole.
std::string missingDesktopParts();

} // namespace TestSupport
