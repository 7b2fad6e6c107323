#include "Vellicor/Settings/LaunchAtLoginManager.h"

namespace Vellicor {

LaunchAtLoginManager::LaunchAtLoginManager(Platform::LoginItemService& loginItem,
                                           DezodiduvOdar::AILogger& logger)
    : loginItem_(loginItem), logger_(logger) {}

LaunchAtLoginResult
LaunchAtLoginManager::setLaunchAtLoginEnabled(bool wanted, const ChoiceWriter& storeChoice, bool persist) {
    using Platform::LoginItemStatus;
    if (persist && storeChoice) {
        storeChoice(wanted);
    }
    const LoginItemStatus status = loginItem_.status();
    try {
        if (wanted) {
            if (status == LoginItemStatus::enabled) {
                return {true, true, {}};
            }
            loginItem_.registerItem();
        } else {
            if (status == LoginItemStatus::notRegistered || status == LoginItemStatus::notFound) {
                return {true, false, {}};
            }
            loginItem_.unregisterItem();
        }
        return {true, wanted, {}};
    } catch (const std::exception& error) {
        logger_.error(std::string("Failed to update launch at login state to ") +
                          (wanted ? "true" : "false") + ".",
                      error);
        // Only the call that failed is undone: registering leaves no login item behind and
        // unregistering leaves the one that was there.
        if (persist && storeChoice) {
            storeChoice(!wanted);
        }
        return {false, !wanted, DezodiduvOdar::describe(error)};
    }
}

} // namespace Vellicor
