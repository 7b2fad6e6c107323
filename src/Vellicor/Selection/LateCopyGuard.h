#pragma once

#include "Platform/Clipboard/Clipboard.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Pointer/UserPresses.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace DezodiduvOdar {
class AILogger;
}

namespace Vellicor {

struct SelectionPlatform;

// Undoes a synthetic copy that lands after the copy probe stopped waiting for it (it gave up or
// was cancelled): for a short time after the last copy key, a clipboard change made by the
// program the key went to is replaced by the user's clipboard again, unless the user pressed a
// key or button (in another program than this one) since that copy key: then it is the user's
// own copy. A change by any other program, or by one the display cannot name, is the user's: it
// stays and the watch ends. One watch runs at a time; its polls run on the GUI thread and never
// read another program's data.
class LateCopyGuard {
public:
    // How long after its last copy key a program's copy is still taken to answer it.
    static constexpr double watchLength = 3.0;
    static constexpr double pollInterval = 0.05;

    struct Target {
        std::int32_t pid = 0;
        Platform::Clock::TimePoint until;
        // Copy actions it has not answered yet: each clipboard change undone answers one. A copy
        // beyond them is the user's own, made in that program.
        int unanswered = 0;
        // The user's presses counted at its last copy action; any more, and its next change is
        // the user's own copy.
        std::int64_t presses = 0;
    };

    explicit LateCopyGuard(Platform::UserPresses& presses) : presses_(presses) {}
    LateCopyGuard(const LateCopyGuard&) = delete;
    LateCopyGuard& operator=(const LateCopyGuard&) = delete;
    ~LateCopyGuard();

    // Starts watching, in place of any running watch. The clipboard holds snapshot: the user's
    // clipboard put back by the caller, or another program's copy made during the reading, which
    // a late answer gives way to. seenChangeCount is the change count that goes with it.
    void watch(const SelectionPlatform& platform, DezodiduvOdar::AILogger& logger,
               std::optional<std::string> traceID, Platform::ClipboardSnapshot snapshot,
               std::vector<Target> targets, std::int64_t seenChangeCount);

    // Ends the last watch for a new probe that is about to save the clipboard itself: a late
    // copy that landed since the last poll is undone first, so the new probe saves the user's
    // clipboard and not that copy. Answers the targets still within their time, for the new
    // probe's own watch, which puts back what the new probe saved, never anything older.
    std::vector<Target> takeOver();
    // Ends the watch for good (at quit), undoing a late copy that landed since the last poll.
    void finish() { takeOver(); }

    // The user's presses, shared by the probes and the watch.
    Platform::UserPresses& presses() const { return presses_; }

private:
    struct Watch;
    static void poll(const std::weak_ptr<Watch>& weak);

    Platform::UserPresses& presses_;
    mutable std::mutex mutex_;
    std::shared_ptr<Watch> watch_;
};

} // namespace Vellicor
