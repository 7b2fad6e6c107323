#pragma once

#include "Vellicor/Settings/SettingsStore.h"
#include "Vellicor/Shortcuts/GlobalShortcutFacility.h"

#include <vector>

namespace Vellicor {

// Who may hold a chord, in the order in which a chord recorded under several names goes to one:
// "Show Vellicor" first, then the saved commands in list order, each titled as its row in the
// command list, in quotation marks. Reads the stored commands and writes nothing.
std::vector<ShortcutOwner> shortcutOwners(const SettingsStore& settings);

} // namespace Vellicor
