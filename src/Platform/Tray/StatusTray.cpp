/*
 * Gives the abstract tray's virtual destructor a single out-of-line definition.
 */
#include "Platform/Tray/StatusTray.h"

namespace Platform {

StatusTray::~StatusTray() = default;

} // namespace Platform
