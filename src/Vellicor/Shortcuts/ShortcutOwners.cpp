#include "Vellicor/Shortcuts/ShortcutOwners.h"

#include "Vellicor/Settings/CommandsPreferencesPage.h"

namespace Vellicor {

std::vector<ShortcutOwner> shortcutOwners(const SettingsStore& settings) {
    std::vector<ShortcutOwner> owners{{ShortcutName::toggleVellicor, QStringLiteral("Show Vellicor")}};
    for (const UserCommand& command : settings.storedCommandsOrNone()) {
        // Named as its row in the command list, so the user finds it there.
        owners.push_back({command.shortcutName(), QStringLiteral("\u201c") +
                                                      CommandsPreferencesPage::rowTitle(command) +
                                                      QStringLiteral("\u201d")});
    }
    return owners;
}

} // namespace Vellicor
