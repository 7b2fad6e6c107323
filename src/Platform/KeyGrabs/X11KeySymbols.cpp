/*
 * Maps a Qt key and its modifiers to the X keysym that a global grab listens for. Bare modifiers
 * and non-positive keys are rejected first. Keypad keys are tried next, when KeypadModifier is
 * set. After that come F-keys and the named-key table, and then character ranges that fold upper
 * case to lower case.
 */
#include "Platform/KeyGrabs/X11KeySymbols.h"

#include <QChar>
#include <array>
#include <utility>

namespace Platform {
namespace {

constexpr std::uint32_t unicodeKeysymBase = 0x01000000;

// Searched in order and the first match wins. Key_MediaPlay and Key_MediaTogglePlayPause share a
// keysym, so either Qt key grabs the same X key.
constexpr std::array<std::pair<int, std::uint32_t>, 37> namedKeys{{
    {Qt::Key_Escape, 0xff1b},
    {Qt::Key_Tab, 0xff09},
    {Qt::Key_Backtab, 0xfe20},
    {Qt::Key_Backspace, 0xff08},
    {Qt::Key_Return, 0xff0d},
    {Qt::Key_Enter, 0xff8d},
    {Qt::Key_Insert, 0xff63},
    {Qt::Key_Delete, 0xffff},
    {Qt::Key_Pause, 0xff13},
    {Qt::Key_Print, 0xff61},
    {Qt::Key_SysReq, 0xff15},
    {Qt::Key_Clear, 0xff0b},
    {Qt::Key_Home, 0xff50},
    {Qt::Key_End, 0xff57},
    {Qt::Key_Left, 0xff51},
    {Qt::Key_Up, 0xff52},
    {Qt::Key_Right, 0xff53},
    {Qt::Key_Down, 0xff54},
    {Qt::Key_PageUp, 0xff55},
    {Qt::Key_PageDown, 0xff56},
    {Qt::Key_Menu, 0xff67},
    {Qt::Key_Help, 0xff6a},
    {Qt::Key_VolumeDown, 0x1008ff11},
    {Qt::Key_VolumeMute, 0x1008ff12},
    {Qt::Key_VolumeUp, 0x1008ff13},
    {Qt::Key_MediaPlay, 0x1008ff14},
    {Qt::Key_MediaStop, 0x1008ff15},
    {Qt::Key_MediaPrevious, 0x1008ff16},
    {Qt::Key_MediaNext, 0x1008ff17},
    {Qt::Key_MediaPause, 0x1008ff31},
    {Qt::Key_MediaTogglePlayPause, 0x1008ff14},
    {Qt::Key_HomePage, 0x1008ff18},
    {Qt::Key_Search, 0x1008ff1b},
    {Qt::Key_LaunchMail, 0x1008ff19},
    {Qt::Key_Calculator, 0x1008ff1d},
    {Qt::Key_Explorer, 0x1008ff5d},
    {Qt::Key_Favorites, 0x1008ff30},
}};

// Consulted only under KeypadModifier and before namedKeys. So Key_Plus with the keypad flag gives
// 0xffab, while without it the key falls to the Latin-1 branch and gives 0x2b.
constexpr std::array<std::pair<int, std::uint32_t>, 11> keypadKeys{{
    {Qt::Key_Enter, 0xff8d},
    {Qt::Key_Return, 0xff8d},
    {Qt::Key_Plus, 0xffab},
    {Qt::Key_Minus, 0xffad},
    {Qt::Key_Asterisk, 0xffaa},
    {Qt::Key_Slash, 0xffaf},
    {Qt::Key_Period, 0xffae},
    {Qt::Key_Comma, 0xffac},
    {Qt::Key_Equal, 0xffbd},
    {Qt::Key_Space, 0xff80},
    {Qt::Key_Tab, 0xff89},
}};

// Key_unknown is grouped here so that it also answers nullopt.
bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_unknown:
        return true;
    default:
        return false;
    }
}

} // namespace

std::optional<std::uint32_t> keysymForQtKey(Qt::Key qtKey, Qt::KeyboardModifiers modifiers) {
    const int key = qtKey;
    if (isModifierKey(key) || key <= 0) {
        return std::nullopt;
    }
    if (modifiers.testFlag(Qt::KeypadModifier)) {
        if (key >= Qt::Key_0 && key <= Qt::Key_9) {
            // Digits map to consecutive keysyms, so Key_5 on the keypad gives 0xffb0 + 5 = 0xffb5.
            return 0xffb0 + static_cast<std::uint32_t>(key - Qt::Key_0);
        }
        for (const auto& [candidate, keysym] : keypadKeys) {
            if (candidate == key) {
                return keysym;
            }
        }
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) {
        // F-keys are consecutive from F1, so Key_F3 gives 0xffbe + 2 = 0xffc0.
        return 0xffbe + static_cast<std::uint32_t>(key - Qt::Key_F1);
    }
    for (const auto& [candidate, keysym] : namedKeys) {
        if (candidate == key) {
            return keysym;
        }
    }
    // Printable Latin-1: Qt's key codes are the upper-case characters, X names the key by its
    // unshifted (lower-case) keysym. 0xd7 (multiplication sign) has no lower-case form.
    if (key >= 0x20 && key <= 0x7e) {
        // For example, 'A' (0x41) becomes 0x61, while '1' and '+' pass through unchanged.
        return key >= 'A' && key <= 'Z' ? static_cast<std::uint32_t>(key + 0x20)
                                        : static_cast<std::uint32_t>(key);
    }
    if (key >= 0xa0 && key <= 0xff) {
        // Only 0xc0..0xde shift down to lower case, so 0xc9 becomes 0xe9, while 0xdf and above
        // stay as they are.
        const bool upperLetter = key >= 0xc0 && key <= 0xde && key != 0xd7;
        return static_cast<std::uint32_t>(upperLetter ? key + 0x20 : key);
    }
    // Other characters: the Unicode keysym of the lower-case form.
    if (key > 0xff && key <= 0x10ffff) {
        // For example, key 0x100 gives 0x01000101. A Qt key above 0x10ffff that neither table
        // names ends in nullopt.
        return unicodeKeysymBase + QChar::toLower(static_cast<char32_t>(key));
    }
    return std::nullopt;
}

} // namespace Platform
