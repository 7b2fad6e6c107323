#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace Platform {

// The key combinations this process holds as global grabs, so that a watcher of every key press
// on the desktop can tell a press that reaches us through one of them from the user's act in the
// focused program. Process-wide; callable from any thread.
namespace GrabbedKeys {

// (keycode, core modifier bits) with the lock bits taken out; each is grabbed in every state of
// the lock keys, whose bits are lockBits.
using Combination = std::pair<std::uint8_t, std::uint16_t>;

// Replaces what is held with the grabs the server holds now.
void publish(std::vector<Combination> combinations, std::uint16_t lockBits);
// Whether a press of keycode with these modifier bits held goes to one of our grabs.
bool held(std::uint8_t keycode, std::uint16_t modifiers);

} // namespace GrabbedKeys

} // namespace Platform
