#pragma once

#include "Platform/Clipboard/Clipboard.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Pointer/UserPresses.h"

#include <atomic>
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

// When the clipboard goes back to what it held before a paste: once the target has fetched the
// pasted text and then stayed quiet, or after the time-out; never when another program has put
// something newer on it.
struct PasteRestoreTiming {
    double minimumDelay = 0.25;
    double quietAfterFetch = 0.1;
    double timeout = 3.0;
    double pollInterval = 0.02;
};

// The one owner of the user's clipboard waiting to come back: after a paste, until the target
// has fetched our answer; after a reading, while the target may still answer our copy keys.
// A new reading or paste settles what is pending before it saves the clipboard itself, so it
// saves the user's clipboard and never our answer.
//
// Undoes a synthetic copy that lands after the copy probe stopped waiting for it (it gave up or
// was cancelled): for a short time after the last copy key, a clipboard change made by the
// program the key went to is replaced by the user's clipboard again, unless the user pressed a
// key or button (in another program than this one) since that copy key: then it is the user's
// own copy. A change by any other program, or by one the display cannot name, is the user's: it
// stays and the watch ends. This program's own write (the panel's copy of the answer) is the
// user's newest copy: the watch goes on, and puts that back over a late answer. A paste takes
// over what the watch owes: a late answer landing over the pasted text is undone too, and the
// watch goes on once the user's clipboard is back. One watch runs at a time; its polls run on
// the GUI thread and never read another program's data. When the user's presses cannot be
// counted, every change is taken as the user's.
class LateCopyGuard {
public:
    // How long after its last copy key a program's copy is still taken to answer it, as long as
    // the program runs and the user has not acted: a busy program answers many seconds late, and
    // each copy it owes stays ours until its answer is undone.
    static constexpr double watchLength = 30.0;
    // Once a program answered one of a reading's copy keys, the others are answered back to back
    // or not at all (many programs answer queued copy keys once): watched this long more.
    static constexpr double burstAfterAnswer = 1.0;
    struct Target;
    // Counts answers to a target's copy keys, and shortens its watch once one came.
    static void answered(Target& target, std::int64_t answers, Platform::Clock::TimePoint now);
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

    // Settles what is pending for a new probe or paste about to save the clipboard itself: a
    // paste's hand-back puts the user's clipboard back now (unless a newer copy replaced our
    // answer), and a late copy that landed since the last poll is undone, so the new probe saves
    // the user's clipboard and not that copy. Answers the targets still within their time, for the new
    // probe's own watch, which puts back what the new probe saved, never anything older.
    std::vector<Target> takeOver();
    // Ends the watch for good (at quit), undoing a late copy that landed since the last poll.
    void finish() { takeOver(); }

    // What became of a paste's answer, as its hand-back saw it.
    enum class PasteFate {
        waiting,    // not fetched yet; the target may still ask for it
        fetched,    // the target asked for our answer
        notFetched, // the user's clipboard came back and the target never asked: nothing was pasted
        untold,     // another program's copy replaced our answer first: whether it landed is unknown
    };
    // Read from any thread; set by the hand-back once, when it knows.
    using PasteOutcome = std::shared_ptr<const std::atomic<PasteFate>>;

    // After a paste: the clipboard holds our answer (staged, with its change count stagedChange;
    // fetches the count of the target's fetches, fetchCountBy(target), before the keys went out:
    // only the target's fetch is the paste, never a clipboard manager's) and goes back to snapshot, the
    // user's clipboard, as timing says; any sooner when takeOver() settles it. owed: what
    // takeOver() answered before the paste, watched on through it. Answers where the paste's fate
    // shows.
    PasteOutcome handBackAfterPaste(const SelectionPlatform& platform, DezodiduvOdar::AILogger& logger,
                                    Platform::ClipboardSnapshot snapshot, Platform::ClipboardSnapshot staged,
                                    std::int64_t stagedChange, std::int32_t target, std::int64_t fetches,
                                    PasteRestoreTiming timing, std::vector<Target> owed);

    // Whether the user's presses are counted.
    bool pressesCounted() const { return presses_.fault().empty(); }
    // Says in the log why the user's presses are not counted, once for each cause.
    void logWhyPressesAreNotCounted(DezodiduvOdar::AILogger& logger);

    // The user's presses, shared by the probes and the watch.
    Platform::UserPresses& presses() const { return presses_; }

private:
    struct Watch;
    struct PasteHandBack;
    static void poll(const std::weak_ptr<Watch>& weak);
    static void poll(const std::weak_ptr<PasteHandBack>& weak);
    std::vector<Target> settlePaste();

    Platform::UserPresses& presses_;
    mutable std::mutex mutex_;
    std::shared_ptr<Watch> watch_;
    std::shared_ptr<PasteHandBack> paste_;
    std::string loggedFault_;
};

} // namespace Vellicor
