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
    const bool outdated = wanted && status == LoginItemStatus::enabled && !loginItem_.isUpToDate();
    try {
        if (wanted) {
            if (status == LoginItemStatus::enabled && !outdated) {
                return {true, true, {}};
            }
            loginItem_.registerItem();
            if (outdated) {
                logger_.info("Brought the login item an older version wrote up to date.");
            }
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
        if (outdated) {
            // The older item was left as it was: it still starts the application at login.
            return {false, true, DezodiduvOdar::describe(error)};
        }
        // Only the call that failed is undone: registering leaves no login item behind and
        // unregistering leaves the one that was there.
        if (persist && storeChoice) {
            storeChoice(!wanted);
        }
        return {false, !wanted, DezodiduvOdar::describe(error)};
    }
}

} // namespace Vellicor
