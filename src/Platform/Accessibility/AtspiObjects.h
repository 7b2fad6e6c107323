#pragma once

#include "Platform/Accessibility/AtspiHandles.h"
#include "Platform/Accessibility/TextOffsets.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Reads of one element, each bounded by libatspi's time-out; on the worker only.
namespace Platform::Atspi {

// The most children read of one element.
constexpr int childListCap = 1000;

bool hasState(AtspiAccessible* object, AtspiStateType state);
std::optional<AtspiRole> roleOf(AtspiAccessible* object);
std::vector<AccessibleRef> childrenOf(AtspiAccessible* object);
// The text up to the offset end, counted in the object's own unit (all of it for -1).
std::optional<std::string> fullText(AtspiAccessible* object, gint end = -1);
// The text between two offsets counted in the object's own unit.
std::optional<std::string> textBetween(AtspiAccessible* object, gint start, gint end);
// The selection (or the caret as an empty range) in the object's own unit.
std::optional<std::pair<gint, gint>> selectionOffsets(AtspiAccessible* object);

// An object's whole text with the unit it counts offsets in, learned afresh on each read from its
// character count (the toolkit's name would not do: LibreOffice answers as GTK through ATK yet
// counts UTF-16 units).
struct CountedText {
    std::string text;
    TextUnit unit = TextUnit::codePoints;
};
// Absent without a text interface, or when the count fits neither unit twice in a row.
std::optional<CountedText> countedText(AtspiAccessible* object);
// The length argument of the object's InsertText for this text. Qt's bridge cuts or pads the text
// to that many UTF-16 units; GTK and ATK (LibreOffice too) take bytes, as libatspi documents.
gint insertLength(AtspiAccessible* object, std::string_view text);
// The application's window that is active, if any.
AccessibleRef activeWindowOf(AtspiAccessible* app);

} // namespace Platform::Atspi
