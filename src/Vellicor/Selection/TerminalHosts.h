#pragma once

#include "Platform/Keyboard/SyntheticKeyboard.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Platform {
class ProcessInspector;
class WindowSystem;
} // namespace Platform

namespace Vellicor {

// Terminals read Ctrl+C as an interrupt for the program inside them, so they never get it.
// Each one's own copy and paste keys; absent where the terminal has none that is safe (xterm and
// its kin send Ctrl+Shift+C on as an interrupt too): those are read through PRIMARY only.
struct TerminalKeys {
    std::optional<Platform::KeyChord> copy;
    std::optional<Platform::KeyChord> paste;
};

// The keys of the terminal running as pid, by executable name or WM_CLASS; absent when the
// process is not a terminal.
std::optional<TerminalKeys> terminalKeys(const Platform::ProcessInspector& processes,
                                         Platform::WindowSystem& windows, std::int32_t pid);
// The keys of the terminal with this executable name or WM_CLASS class (in any case); absent
// for any other name.
std::optional<TerminalKeys> terminalKeysForName(const std::string& name);

} // namespace Vellicor
