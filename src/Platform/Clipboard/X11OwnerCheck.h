#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace Platform {

// Asks the program owning the clipboard for every format it offers, over a connection of its own
// on the calling thread, and drops what it hands over: whether a full read would finish within
// the bound. Nothing waits on the GUI thread meanwhile. Answers why not ("the owner did not hand
// over image/png within 400 ms"), or nothing when it did, when nobody owns the clipboard, when
// the owner went away or when there is no display.
std::optional<std::string> clipboardOwnerTooSlow(std::chrono::milliseconds bound);

} // namespace Platform
