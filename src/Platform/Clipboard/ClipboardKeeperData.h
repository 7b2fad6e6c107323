#pragma once

#include "Platform/Clipboard/Clipboard.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Platform {

// What a clipboard keeper process serves after the application has quit, and how the snapshot
// reaches it. No toolkit here: the keeper is a plain X client.

// The name of the keeper's executable; it is installed beside the application's.
inline constexpr const char* clipboardKeeperExecutableName = "vellicor-clipboard-keeper";

// The snapshot's formats as the bytes the keeper reads from its standard input: a magic word,
// the count, then per format its name and its bytes, each with its length in front.
ClipboardBytes encodeKeeperSnapshot(const ClipboardSnapshot::Item& formats);
// Absent when the bytes are not a whole snapshot (cut short, wrong magic, trailing bytes).
std::optional<ClipboardSnapshot::Item> decodeKeeperSnapshot(std::span<const std::uint8_t> bytes);

// One X selection target the keeper answers: its name, the type it writes the property with,
// and the bytes.
struct KeeperTarget {
    std::string name;
    std::string type;
    ClipboardBytes bytes;
    friend bool operator==(const KeeperTarget&, const KeeperTarget&) = default;
};

// Every stored format under its own name (the X meta targets aside), plus the X text targets
// (UTF8_STRING, TEXT, and STRING when the text has a Latin-1 form) from the plain text, the way
// the application itself offered them while it owned the clipboard.
std::vector<KeeperTarget> keeperTargets(const ClipboardSnapshot::Item& formats);

} // namespace Platform
