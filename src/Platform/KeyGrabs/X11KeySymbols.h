#pragma once

#include <QKeyCombination>
#include <cstdint>
#include <optional>

namespace Platform {

// The X keysym a global grab of a Qt key listens for: letters as their lower-case keysym
// (the key, not the character Shift makes of it), digits and punctuation as Latin-1 keysyms,
// named keys, F1-F35, keypad keys when KeypadModifier is set, and the usual media keys. Absent
// for bare modifiers and keys without a keysym.
std::optional<std::uint32_t> keysymForQtKey(Qt::Key key, Qt::KeyboardModifiers modifiers = {});

} // namespace Platform
