#pragma once

#include "Platform/Accessibility/AtspiHandles.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

// Reads of one element, each bounded by libatspi's time-out; on the worker only.
namespace Platform::Atspi {

// The most children read of one element.
constexpr int childListCap = 1000;

bool hasState(AtspiAccessible* object, AtspiStateType state);
std::optional<AtspiRole> roleOf(AtspiAccessible* object);
std::vector<AccessibleRef> childrenOf(AtspiAccessible* object);
// The text up to the code point offset end (all of it for -1).
std::optional<std::string> fullText(AtspiAccessible* object, gint end = -1);
// The selection (or the caret as an empty range) in code points.
std::optional<std::pair<gint, gint>> selectionOffsets(AtspiAccessible* object);
// The application's window that is active, if any.
AccessibleRef activeWindowOf(AtspiAccessible* app);

} // namespace Platform::Atspi
