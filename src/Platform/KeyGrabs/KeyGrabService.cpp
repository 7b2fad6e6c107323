/*
 * Provides the out-of-line destructor of the abstract service and turns each KeyGrabStatus into a
 * fixed sentence for display.
 */
#include "Platform/KeyGrabs/KeyGrabService.h"

namespace Platform {

KeyGrabService::~KeyGrabService() = default;

QString describeKeyGrabStatus(KeyGrabStatus status) {
    switch (status) {
    case KeyGrabStatus::active:
        return QStringLiteral("The shortcut is active.");
    case KeyGrabStatus::heldByAnotherProgram:
        return QStringLiteral("Another program already uses this shortcut.");
    case KeyGrabStatus::keyNotOnKeyboard:
        return QStringLiteral("The current keyboard layout has no key for this shortcut.");
    case KeyGrabStatus::unsupportedKey:
        return QStringLiteral("This key cannot be used for a global shortcut.");
    case KeyGrabStatus::suspended:
        return QStringLiteral("Shortcuts are paused while a new one is recorded.");
    case KeyGrabStatus::unavailable:
        return QStringLiteral("Global shortcuts need an X11 session.");
    }
    // Reached only for a value outside the listed enumerators, and then answers an empty QString.
    return {};
}

} // namespace Platform
