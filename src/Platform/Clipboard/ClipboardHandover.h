#pragma once

#include "Platform/Clipboard/Clipboard.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace Platform {

// X11 clipboard data lives in the owning process: when the application quits while it owns the
// clipboard (after putting the user's contents back around a synthetic copy or paste), the
// contents would vanish. The handover gives them to the desktop's clipboard manager when one
// runs, and otherwise to a small keeper process that serves them until another program takes
// the clipboard.

// What the desktop offers the handover. GUI thread only.
class ClipboardHandoverDesktop {
public:
    struct KeeperStart {
        std::int64_t pid = 0; // 0: it did not start, or did not take the clipboard
        std::string failure;
    };

    virtual ~ClipboardHandoverDesktop() = default;
    // Whether this process owns the clipboard right now, as the X server sees it.
    virtual bool ownsClipboard() = 0;
    virtual bool clipboardManagerRuns() = 0;
    // Asks the clipboard manager to save every format this process serves, serving its requests
    // meanwhile; true once the manager answered that it did. A manager that refuses, goes away or
    // does not answer in time gives false and the reason.
    virtual bool saveToClipboardManager(std::chrono::milliseconds timeout, std::string& failure) = 0;
    // The formats this process serves, with their bytes.
    virtual ClipboardSnapshot ownSnapshot() = 0;
    // Starts the keeper with the formats and waits (bounded) until it owns the clipboard.
    virtual KeeperStart startKeeper(const ClipboardSnapshot::Item& formats) = 0;
};

struct ClipboardHandoverResult {
    enum class Outcome {
        notOwned,       // another program owns the clipboard, or nobody does
        empty,          // ours, with nothing on it
        savedByManager, // the clipboard manager took a copy
        keptByKeeper,   // the keeper serves it
        lost,           // neither took it
    };
    Outcome outcome = Outcome::notOwned;
    std::size_t formats = 0;
    std::size_t bytes = 0;
    std::int64_t keeperPid = 0;
    std::string managerFailure; // set when a manager ran but did not take it
    std::string keeperFailure;  // set when the keeper did not take it
};

inline constexpr auto clipboardManagerTimeout = std::chrono::seconds(3);

// Hands the clipboard over on quit: nothing when it is not ours; the manager when one runs; the
// keeper when none does or the manager did not take it.
ClipboardHandoverResult handOverClipboardOnQuit(ClipboardHandoverDesktop& desktop);

// One line for the log: what happened, how many formats and bytes; never the contents.
std::string describe(const ClipboardHandoverResult& result);

} // namespace Platform
