/*
 * Builds a chord's text with prefixes in the fixed order ctrl, shift, alt, so control and alt with
 * key "c" give "ctrl+alt+c".
 */
#include "Platform/Keyboard/SyntheticKeyboard.h"

namespace Platform {

std::string KeyChord::description() const {
    std::string text;
    if (control) {
        text += "ctrl+";
    }
    if (shift) {
        text += "shift+";
    }
    if (alt) {
        text += "alt+";
    }
    return text + key;
}

} // namespace Platform
