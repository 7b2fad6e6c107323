#include "Vellicor/Selection/LateCopyGuard.h"

#include "DezodiduvOdar/AILogger.h"
#include "Vellicor/Selection/SelectionPlatform.h"

#include <algorithm>
#include <utility>

namespace Vellicor {

using Clock = Platform::Clock;

struct LateCopyGuard::Watch {
    Watch(const SelectionPlatform& platform, DezodiduvOdar::AILogger& logger,
          std::optional<std::string> traceID, Platform::ClipboardSnapshot snapshot,
          std::vector<Target> targets, std::int64_t seen)
        : platform(platform), logger(logger), counting(std::in_place, platform.lateCopies.presses()),
          traceID(std::move(traceID)), snapshot(std::move(snapshot)), targets(std::move(targets)), seen(seen),
          start(platform.clock.now()) {}

    // One look at the clipboard: undoes a change made by a target, ends on any other change.
    // Answers whether to go on watching.
    bool look() {
        auto& clipboard = platform.clipboard;
        const std::int64_t count = clipboard.changeCount();
        if (count != seen && clipboard.ownerIsProcess(platform.processes.currentProcessID()) == true) {
            // Our own write, the panel's copy of the answer: the user's newest copy from now on,
            // which a later answer of a target gives way to. Our own data, read without the display.
            Platform::ClipboardSnapshot ours = clipboard.snapshot();
            if (!ours.incomplete.empty()) {
                log("late-copy-watch-ended reason=own-write-unread");
                return false;
            }
            snapshot = std::move(ours);
            seen = count;
            log("late-copy-watch-follows reason=own-write");
        } else if (count != seen) {
            Target* taker = nullptr;
            bool ownerKnown = false;
            for (auto& target : targets) {
                const auto owner = clipboard.ownerIsProcess(target.pid);
                ownerKnown = ownerKnown || owner.has_value();
                if (owner == true) {
                    taker = &target;
                    break;
                }
            }
            if (taker == nullptr) {
                // Another program's copy, or one whose owner cannot be told: the user's, kept.
                log(std::string("late-copy-watch-ended reason=") +
                    (ownerKnown ? "other-owner" : "unknown-owner"));
                return false;
            }
            const std::string target = appDescriptor(platform.processes, taker->pid);
            // Asked after the change was seen: a press that led to it is counted by now.
            platform.lateCopies.logWhyPressesAreNotCounted(logger);
            if (!platform.lateCopies.pressesCounted() ||
                platform.lateCopies.presses().count() != taker->presses) {
                log("late-copy-watch-ended reason=user-copy target=" + target);
                return false;
            }
            if (!clipboard.restore(snapshot)) {
                if (clipboard.changeCount() != count) {
                    // Changed again meanwhile (a busy program answers queued copy keys back to
                    // back): the next look judges the newest change.
                    return true;
                }
                log("late-copy-not-restored target=" + target);
                return false;
            }
            // Answers are counted by the clipboard's changes: a busy program answers queued copy
            // keys back to back, within one poll.
            answered(*taker, count - seen, platform.clock.now());
            seen = clipboard.changeCount();
            log("late-copy-restored target=" + target);
        }
        dropDone(platform, targets);
        return !targets.empty();
    }

    // A program that has answered every copy, is gone or is past its time owes nothing more.
    static void dropDone(const SelectionPlatform& platform, std::vector<Target>& targets) {
        const Clock::TimePoint now = platform.clock.now();
        std::erase_if(targets, [&](const Target& target) {
            return target.pid == 0 || target.unanswered <= 0 || target.until <= now ||
                   !platform.processes.isRunning(target.pid);
        });
    }

    void log(const std::string& message) {
        const long long elapsed = std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(platform.clock.now() - start).count());
        const std::string line = message + " watched=" + std::to_string(elapsed) + "ms";
        logger.info(traceID ? "Selection clipboard [" + *traceID + "] " + line
                            : "Selection clipboard " + line);
    }

    SelectionPlatform platform;
    DezodiduvOdar::AILogger& logger;
    // The user's presses are counted while the watch may still look.
    std::optional<Platform::UserPressCounting> counting;
    const std::optional<std::string> traceID;
    Platform::ClipboardSnapshot snapshot;
    std::vector<Target> targets;
    std::int64_t seen;
    const Clock::TimePoint start;
    std::mutex mutex;
    bool ended = false;
};

namespace {
constexpr const char* notRestored =
    "Replacement: clipboard changed after the paste; previous contents not restored.";
}

struct LateCopyGuard::PasteHandBack {
    PasteHandBack(const SelectionPlatform& platform, DezodiduvOdar::AILogger& logger,
                  Platform::ClipboardSnapshot snapshot, Platform::ClipboardSnapshot staged,
                  std::int64_t stagedChange, std::int32_t target, std::int64_t fetches,
                  PasteRestoreTiming timing, std::vector<Target> owed)
        : platform(platform), logger(logger), snapshot(std::move(snapshot)), staged(std::move(staged)),
          stagedChange(stagedChange), target(target), fetches(fetches), timing(timing),
          keysAt(platform.clock.now()), owed(std::move(owed)) {
        if (!this->owed.empty()) {
            counting.emplace(platform.lateCopies.presses());
        }
    }

    // Told once: the first fate other than waiting stays.
    void tell(PasteFate told) {
        PasteFate expected = PasteFate::waiting;
        fate->compare_exchange_strong(expected, told);
    }

    // The target still owing an answer to a reading's copy keys whose copy replaced our answer;
    // none when the user pressed something since (the copy is the user's).
    Target* lateAnswerer() {
        for (auto& target : owed) {
            if (target.until > platform.clock.now() && target.unanswered > 0 &&
                platform.clipboard.ownerIsProcess(target.pid) == true) {
                platform.lateCopies.logWhyPressesAreNotCounted(logger);
                const bool usersOwn = !platform.lateCopies.pressesCounted() ||
                                      platform.lateCopies.presses().count() != target.presses;
                return usersOwn ? nullptr : &target;
            }
        }
        return nullptr;
    }

    // One look: puts the user's clipboard back once the target is done with our answer, or at
    // once when now is set. Answers whether to go on looking.
    bool look(bool now) {
        auto& clipboard = platform.clipboard;
        const auto time = platform.clock.now();
        // The display is asked too: a copy made a moment ago may not have been counted yet.
        if (clipboard.changeCount() != stagedChange ||
            clipboard.ownerIsProcess(platform.processes.currentProcessID()) == false) {
            Target* late = lateAnswerer();
            const std::int64_t count = clipboard.changeCount();
            const bool restored = late != nullptr && clipboard.restore(staged);
            if (late != nullptr && !restored && !now && clipboard.ownerIsProcess(late->pid) == true) {
                // Answered again meanwhile (a busy program answers queued copy keys back to back):
                // the next look judges the newest answer.
                return true;
            }
            if (!restored) {
                logger.info(notRestored);
                owed.clear(); // the user's newer copy is what stays
                tell(PasteFate::untold);
                return false;
            }
            // Our answer back on the clipboard, for the target to paste.
            answered(*late, std::max<std::int64_t>(1, count - stagedChange), platform.clock.now());
            stagedChange = clipboard.changeCount();
            logger.info("Selection clipboard late-copy-restored target=" +
                        appDescriptor(platform.processes, late->pid) + " during=paste");
        }
        const std::int64_t fetched = clipboard.fetchCountBy(target);
        if (fetched != fetches) {
            fetches = fetched;
            lastFetchAt = time;
            tell(PasteFate::fetched);
        }
        const bool settled = lastFetchAt && time >= keysAt + Platform::seconds(timing.minimumDelay) &&
                             time >= *lastFetchAt + Platform::seconds(timing.quietAfterFetch);
        if (!now && !settled && time < keysAt + Platform::seconds(timing.timeout)) {
            return true;
        }
        if (!clipboard.restore(snapshot)) {
            logger.info(notRestored);
            owed.clear();
            tell(PasteFate::untold);
            return false;
        }
        if (now && !settled) {
            logger.info("Replacement: previous clipboard put back before the next reading or paste.");
        }
        if (!lastFetchAt) {
            logger.info("Replacement: the target never asked for the pasted text; it was not written.");
            tell(PasteFate::notFetched);
        }
        return false;
    }

    SelectionPlatform platform;
    DezodiduvOdar::AILogger& logger;
    const Platform::ClipboardSnapshot snapshot;
    const Platform::ClipboardSnapshot staged;
    std::int64_t stagedChange;
    const std::int32_t target; // whose fetch is the paste
    std::int64_t fetches;
    const PasteRestoreTiming timing;
    const Clock::TimePoint keysAt;
    std::optional<Clock::TimePoint> lastFetchAt;
    // What the reading before the paste still waits for, and the presses counted meanwhile.
    std::vector<Target> owed;
    std::optional<Platform::UserPressCounting> counting;
    const std::shared_ptr<std::atomic<PasteFate>> fate =
        std::make_shared<std::atomic<PasteFate>>(PasteFate::waiting);
    std::mutex mutex;
    bool ended = false;
};

void LateCopyGuard::answered(Target& target, std::int64_t answers, Clock::TimePoint now) {
    target.unanswered -= static_cast<int>(answers);
    target.until = std::min(target.until, now + Platform::seconds(burstAfterAnswer));
}

LateCopyGuard::~LateCopyGuard() {
    std::shared_ptr<PasteHandBack> paste;
    {
        std::lock_guard lock(mutex_);
        paste = std::move(paste_);
    }
    if (paste) {
        std::lock_guard lock(paste->mutex);
        paste->ended = true;
    }
    std::shared_ptr<Watch> watch;
    {
        std::lock_guard lock(mutex_);
        watch = std::move(watch_);
    }
    if (watch) {
        std::lock_guard lock(watch->mutex); // waits for a poll that is running
        watch->ended = true;
        watch->counting.reset();
    }
}

void LateCopyGuard::watch(const SelectionPlatform& platform, DezodiduvOdar::AILogger& logger,
                          std::optional<std::string> traceID, Platform::ClipboardSnapshot snapshot,
                          std::vector<Target> targets, std::int64_t seenChangeCount) {
    // One entry per program: its latest time, and every copy action it still owes.
    std::vector<Target> merged;
    for (const auto& target : targets) {
        auto same = std::find_if(merged.begin(), merged.end(),
                                 [&](const Target& other) { return other.pid == target.pid; });
        if (same == merged.end()) {
            merged.push_back(target);
        } else {
            same->until = std::max(same->until, target.until);
            same->unanswered += target.unanswered;
            same->presses = std::max(same->presses, target.presses);
        }
    }
    Watch::dropDone(platform, merged);
    auto started = merged.empty()
                       ? nullptr
                       : std::make_shared<Watch>(platform, logger, std::move(traceID), std::move(snapshot),
                                                 std::move(merged), seenChangeCount);
    std::shared_ptr<Watch> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(watch_, started);
    }
    if (previous) {
        std::lock_guard lock(previous->mutex);
        previous->ended = true;
        previous->counting.reset();
    }
    if (started) {
        platform.clock.schedule(pollInterval, [weak = std::weak_ptr<Watch>(started)] { poll(weak); });
    }
}

LateCopyGuard::PasteOutcome
LateCopyGuard::handBackAfterPaste(const SelectionPlatform& platform, DezodiduvOdar::AILogger& logger,
                                  Platform::ClipboardSnapshot snapshot, Platform::ClipboardSnapshot staged,
                                  std::int64_t stagedChange, std::int32_t target, std::int64_t fetches,
                                  PasteRestoreTiming timing, std::vector<Target> owed) {
    auto started = std::make_shared<PasteHandBack>(platform, logger, std::move(snapshot), std::move(staged),
                                                   stagedChange, target, fetches, timing, std::move(owed));
    std::shared_ptr<PasteHandBack> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(paste_, started);
    }
    if (previous) { // settled by the caller already; never two answers waiting
        std::lock_guard lock(previous->mutex);
        previous->ended = true;
    }
    platform.clock.schedule(timing.pollInterval,
                            [weak = std::weak_ptr<PasteHandBack>(started)] { poll(weak); });
    return started->fate;
}

std::vector<LateCopyGuard::Target> LateCopyGuard::settlePaste() {
    std::shared_ptr<PasteHandBack> paste;
    {
        std::lock_guard lock(mutex_);
        paste = std::move(paste_);
    }
    if (!paste) {
        return {};
    }
    bool wasEnded = false;
    {
        std::lock_guard lock(paste->mutex);
        wasEnded = std::exchange(paste->ended, true);
    }
    // Without the lock, as in takeOver(): the clipboard lives on the GUI thread.
    if (!wasEnded) {
        paste->look(true);
        paste->counting.reset();
        return paste->owed;
    }
    return {};
}

void LateCopyGuard::logWhyPressesAreNotCounted(DezodiduvOdar::AILogger& logger) {
    const std::string fault = presses_.fault();
    if (fault.empty()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (std::exchange(loggedFault_, fault) == fault) {
            return;
        }
    }
    logger.info("Selection clipboard presses-not-counted cause=" + fault +
                "; a clipboard change by a program read is kept as the user's own copy");
}

std::vector<LateCopyGuard::Target> LateCopyGuard::takeOver() {
    std::vector<Target> owed = settlePaste();
    std::shared_ptr<Watch> watch;
    {
        std::lock_guard lock(mutex_);
        watch = std::move(watch_);
    }
    if (!watch) {
        return owed;
    }
    bool wasEnded = false;
    {
        std::lock_guard lock(watch->mutex);
        wasEnded = std::exchange(watch->ended, true);
    }
    // Ended, so no poll touches it any more; looked at without the lock, which a poll on the GUI
    // thread would otherwise wait for while this thread waits for the GUI thread.
    if (!wasEnded) {
        watch->look();
    }
    watch->counting.reset();
    // Still watched by the new probe even after another program's copy ended this watch: what
    // the new probe puts back is the newest clipboard, the one it saves.
    Watch::dropDone(watch->platform, watch->targets);
    owed.insert(owed.end(), watch->targets.begin(), watch->targets.end());
    return owed;
}

void LateCopyGuard::poll(const std::weak_ptr<PasteHandBack>& weak) {
    const auto paste = weak.lock();
    if (!paste) {
        return;
    }
    std::lock_guard lock(paste->mutex);
    if (paste->ended) {
        return;
    }
    if (!paste->look(false)) {
        paste->ended = true;
        paste->counting.reset();
        // The user's clipboard is back: what the reading before the paste still owes is watched
        // on over it.
        auto& guard = paste->platform.lateCopies;
        {
            std::lock_guard guardLock(guard.mutex_);
            if (guard.paste_ == paste) {
                guard.paste_.reset();
            }
        }
        if (!paste->owed.empty()) {
            guard.watch(paste->platform, paste->logger, std::nullopt, paste->snapshot, paste->owed,
                        paste->platform.clipboard.changeCount());
        }
        return;
    }
    paste->platform.clock.schedule(paste->timing.pollInterval, [weak] { poll(weak); });
}

void LateCopyGuard::poll(const std::weak_ptr<Watch>& weak) {
    const auto watch = weak.lock();
    if (!watch) {
        return;
    }
    std::lock_guard lock(watch->mutex);
    if (watch->ended) {
        return;
    }
    if (!watch->look()) {
        watch->ended = true;
        watch->counting.reset();
        return;
    }
    watch->platform.clock.schedule(pollInterval, [weak] { poll(weak); });
}

} // namespace Vellicor
