#pragma once

namespace Platform {

// The key presses this process sends itself, so that a watcher of every key press on the desktop
// can tell them from the user's. Process-wide; callable from any thread.
namespace SentKeys {

// Called just before a press of the key (an X keycode) goes out.
void note(unsigned keycode);
// Whether a press of the key was sent in the last moment and not yet claimed; claims it.
bool claim(unsigned keycode);

} // namespace SentKeys

} // namespace Platform
