#pragma once

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Accessibility/AtspiHandles.h"
#include "Platform/Accessibility/AtspiObjects.h"

#include <string>

// Writes of one object's text and selection; on the worker only. The caller reads the outcome back.
namespace Platform::Atspi {

// A D-Bus failure (no answer in time, the application gone) against a plain "no".
AccessibilityError errorFor(const ErrorSlot& error);

// Replaces [start, end) of the object's text, counted in its own unit; puts deleted text back when
// the insertion fails so a half-done write loses nothing.
AccessibilityError replaceText(AtspiAccessible* object, const CountedText& current, gint start, gint end,
                               const std::string& replacement);

// Selects the UTF-16 range, or for an empty one puts the caret there with no selection left. The
// selections go first: moving the caret clears them in GTK and Qt, but the interface does not
// promise it.
AccessibilityError selectRange(AtspiAccessible* object, AccessibleTextRange range);

} // namespace Platform::Atspi
