#pragma once

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Accessibility/AtspiHandles.h"

#include <optional>

// The attributes of one object as the interface answers them; on the worker only.
namespace Platform::Atspi {

class Worker;

// The attribute of the object, its offsets and lengths in UTF-16 units; absent where the object
// does not tell it. Elements found are wrapped by the worker. The focused element and the menu
// bar are found by the interface, not here.
std::optional<AccessibleValue> readObjectAttribute(Worker& worker, AtspiAccessible* object,
                                                   AccessibleAttribute attribute);

} // namespace Platform::Atspi
