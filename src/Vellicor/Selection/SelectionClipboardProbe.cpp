#include "DezodiduvOdar/GraphemeClusters.h"
#include "DezodiduvOdar/Uuid.h"
#include "Platform/Clipboard/X11SelectionRead.h"
#include "Vellicor/Selection/SelectionService.h"
#include "Vellicor/Selection/TerminalHosts.h"

#include <QString>
#include <deque>

namespace Vellicor {

using Platform::AccessibleAttribute;
using Platform::AccessibleElementRef;
using Clock = Platform::Clock;

namespace {

constexpr double pollInterval = 0.02;
constexpr double firstActivationTimeout = 0.45;
constexpr double reactivationTimeout = 0.25;
constexpr double pressSpacing = 0.04;
constexpr double firstPhaseLength = 0.12;
constexpr double overallLength = 0.8;
constexpr double menuLength = 0.2;
constexpr double afterMenuLength = 0.12;
constexpr int maximumPresses = 3;
constexpr int menuSearchCap = 300;
constexpr int menuExpandDepth = 3;
constexpr double menuMessagingTimeout = 0.05;
// How long the clipboard's owner may take over each of its answers before a reading: one that
// answers each in a normal time is read whole however much it holds.
constexpr std::chrono::milliseconds snapshotBound = Platform::selectionAnswerBound;
// A copy chord pressed this shortly before the press that asked for the reading (Alt+Space), or
// after it as the panel showed, may still be answered after our marker goes on the clipboard:
// the user's own copy. Counted from that press, not from the reading's start, which a loaded
// desktop delays by most of a second; from the reading's start only where no press asked for it.
constexpr std::chrono::milliseconds copyBeforeReading{1000};

const Platform::KeyChord ctrlC{true, false, false, "c"};
const char* const withheldTrigger = "cmd-c:withheld";

std::string joined(const std::vector<std::string>& parts, const char* separator) {
    std::string text;
    for (const auto& part : parts) {
        text += (text.empty() ? "" : separator) + part;
    }
    return text;
}

// Whether the display shows the clipboard owned by a program that is neither this one nor the
// target; false when it cannot tell.
bool ownedByAnotherProgram(Platform::Clipboard& clipboard, std::int32_t ownPid, std::int32_t targetPid) {
    return clipboard.ownerIsProcess(ownPid) == false &&
           (targetPid == 0 || clipboard.ownerIsProcess(targetPid) == false);
}

} // namespace

SelectionResult SelectionService::fetchSelectionViaClipboardOnly(std::int32_t targetPid,
                                                                 std::optional<std::int32_t> restorePid,
                                                                 std::optional<std::string> traceID,
                                                                 std::stop_token stopToken) {
    // The check may switch accessibility on; the copy itself (XTest keys, PRIMARY, the clipboard)
    // needs none, so a missing permission only shows when the copy found nothing either.
    const auto denied = checkPermission(traceID, "clipboard_only");
    if (stopToken.stop_requested()) {
        return {};
    }
    auto text = selectionViaClipboard(targetPid, restorePid, traceID, "clipboard_only_prefetch", stopToken);
    if (text && !text->empty()) {
        return SelectionResult{SelectionContext{nullptr, *text, std::nullopt, targetPid}, false};
    }
    return denied && !stopToken.stop_requested() ? *denied : withoutCopy();
}

SelectionResult SelectionService::withoutCopy() const {
    SelectionResult result;
    result.clipboardLeftAlone = clipboardLeftAlone_;
    return result;
}

void SelectionService::activateTargetApplication(std::int32_t targetPid) {
    platform_.windows.activate(targetPid);
}

void SelectionService::waitForTargetActivation(std::int32_t targetPid, double timeout,
                                               const std::stop_token& stopToken) {
    if (targetPid == 0) {
        pause(0.05);
        return;
    }
    const Clock::TimePoint deadline = platform_.clock.now() + Platform::seconds(timeout);
    for (int attempt = 0;; ++attempt) {
        if (platform_.clock.now() >= deadline || stopToken.stop_requested()) {
            return;
        }
        if (frontmostProcessID() == targetPid) {
            pause(0.05);
            return;
        }
        if (attempt % 6 == 5) {
            activateTargetApplication(targetPid);
        }
        pause(pollInterval);
    }
}

void SelectionService::restoreFocus(std::optional<std::int32_t> restorePid) {
    if (restorePid && *restorePid != 0 && platform_.processes.isRunning(*restorePid)) {
        platform_.windows.activate(*restorePid);
    }
}

// Sends the copy keys only to the application we mean: it must be frontmost (and not this
// application), modifiers the user still holds are let go first, and a terminal gets its own
// copy keys instead of Ctrl+C, or none.
std::string SelectionService::postCopyKeys(std::int32_t targetPid) {
    const std::int32_t receiver = frontmostProcessID();
    if (receiver == 0 || receiver == platform_.processes.currentProcessID() ||
        (targetPid != 0 && receiver != targetPid)) {
        return withheldTrigger;
    }
    Platform::KeyChord chord = ctrlC;
    std::string trigger = "cmd-c";
    if (auto terminal = terminalKeys(platform_.processes, platform_.windows, receiver)) {
        if (!terminal->copy) {
            return withheldTrigger;
        }
        chord = *terminal->copy;
        trigger = "cmd-shift-c";
    }
    platform_.keyboard.releaseHeldModifiers();
    platform_.keyboard.post(chord);
    return trigger;
}

void SelectionService::logClipboardEvent(const std::optional<std::string>& traceID,
                                         const std::string& message) {
    logger_.info(traceID ? "Selection clipboard [" + *traceID + "] " + message
                         : "Selection clipboard " + message);
}

std::optional<std::string> SelectionService::selectionViaClipboard(std::int32_t targetPid,
                                                                   std::optional<std::int32_t> restorePid,
                                                                   const std::optional<std::string>& traceID,
                                                                   const std::string& reason,
                                                                   std::stop_token stopToken) {
    std::lock_guard probeLock(clipboardProbeLock());
    if (stopToken.stop_requested()) {
        return std::nullopt; // cancelled while an earlier probe ran: the clipboard is not touched
    }
    auto& clock = platform_.clock;
    auto& clipboard = platform_.clipboard;
    const Clock::TimePoint start = clock.now();
    auto elapsedMs = [&] {
        return std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count());
    };
    std::vector<std::string> triggers;
    int presses = 0;
    std::optional<long long> firstChangeMs;

    auto logFailure = [&] {
        logClipboardEvent(traceID, "copy-failed reason=" + reason +
                                       " target=" + appDescriptor(platform_.processes, targetPid) +
                                       " attempts=" + std::to_string(presses) +
                                       " triggers=" + joined(triggers, ",") +
                                       " firstChangeMs=" + std::to_string(firstChangeMs.value_or(-1)) +
                                       " elapsed=" + std::to_string(elapsedMs()) + "ms");
    };
    auto logSuccess = [&](const std::string& text, const std::string& mode) {
        logClipboardEvent(
            traceID, "copy-succeeded reason=" + reason +
                         " target=" + appDescriptor(platform_.processes, targetPid) +
                         " attempts=" + std::to_string(presses) + " triggers=" + joined(triggers, ",") +
                         " firstChangeMs=" + std::to_string(firstChangeMs.value_or(-1)) + " mode=" + mode +
                         " textLen=" + std::to_string(DezodiduvOdar::graphemeClusterCount(text)) +
                         " elapsed=" + std::to_string(elapsedMs()) + "ms");
    };

    // A terminal's selection is its PRIMARY selection: read it without any key at all.
    const auto terminal = terminalKeys(platform_.processes, platform_.windows, targetPid);
    if (terminal) {
        triggers.push_back("primary");
        if (platform_.windows.primarySelectionOwnerProcessID() == targetPid) {
            auto text = clipboard.primarySelectionText();
            if (text && !text->empty() && !stopToken.stop_requested()) {
                logSuccess(*text, "primary");
                return text;
            }
        }
        if (!terminal->copy || stopToken.stop_requested()) {
            if (!stopToken.stop_requested()) {
                logFailure();
            }
            return std::nullopt;
        }
    }

    // The user's presses tell the target's answer from the user's own copy in it: any press since
    // the reading began (our own keys are not counted), and a copy chord just before it. Taken
    // once: a press made before our first copy key is the user's as much as one after it.
    const Platform::UserPressCounting counting(platform_.lateCopies.presses());
    const std::int64_t pressesAtCopy =
        counting.presses().count() -
        counting.presses().recentCopies(copyBeforeReading, userPressTime_, targetPid);
    auto pressed = [&] { return counting.presses().count() != pressesAtCopy; };
    auto userActed = [&] { return !platform_.lateCopies.pressesCounted() || pressed(); };
    platform_.lateCopies.logWhyPressesAreNotCounted(logger_);

    // A late copy from the previous probe's target is undone before the user's clipboard is
    // saved again; that target is watched on, alongside this one.
    std::vector<LateCopyGuard::Target> lateCopyTargets = platform_.lateCopies.takeOver();
    // Bounded: the panel takes the keyboard only once the reading is done, and an owner slow to
    // hand over a format would keep the user waiting for it.
    const Platform::ClipboardSnapshot snapshot = clipboard.snapshotWithin(snapshotBound);
    if (snapshot.ownerSilent) {
        // Its owner still holds what did not come back; a copy over it would lose that for good.
        clipboardLeftAlone_ = true;
        logClipboardEvent(traceID, "copy-skipped reason=" + reason +
                                       " target=" + appDescriptor(platform_.processes, targetPid) +
                                       " cause=" + snapshot.incomplete +
                                       "; the clipboard could not be saved whole and is left as it was");
        return std::nullopt;
    }
    if (!snapshot.incomplete.empty()) {
        // The probe goes on; what was read whole is what goes back.
        logClipboardEvent(traceID,
                          "snapshot-incomplete reason=" + reason + " formats=" +
                              std::to_string(snapshot.items.empty() ? 0 : snapshot.items.front().size()) +
                              " cause=" + snapshot.incomplete);
    }
    const std::string sentinel = DezodiduvOdar::Uuid::generate().uppercaseString();
    clipboard.setText(sentinel, Platform::ClipboardUse::passing);
    std::int64_t baseline = clipboard.changeCount();
    // Copies an earlier reading sent this target that it has not answered at all: the target
    // answers them before ours, so its first changes are theirs (undone at the end), never this
    // reading's answer. A reading already answered once is not counted: its other keys were
    // answered back to back or not at all, and its watch ends within burstAfterAnswer of the
    // answer. Not once the user acted since: a change may then be the user's own copy.
    auto owedEarlier = [&]() -> LateCopyGuard::Target* {
        const Clock::TimePoint unanswered = clock.now() + Platform::seconds(LateCopyGuard::burstAfterAnswer);
        for (auto& earlier : lateCopyTargets) {
            if (earlier.pid == targetPid && targetPid != 0 && earlier.unanswered > 0 &&
                earlier.until > unanswered && platform_.lateCopies.pressesCounted() &&
                counting.presses().count() == earlier.presses) {
                return &earlier;
            }
        }
        return nullptr;
    };

    // Who changed the clipboard since the sentinel went on it. The target's own copy is what
    // changes it while our copy action is out and the target has the focus. A change before the
    // first copy action, or after the own copy was seen once focus is back with the user, is
    // someone else's: it is neither read as the selection nor overwritten by the restore. So is a
    // change whose owner the display shows to be another program. A first change seen only after
    // focus went back is held until the deadline: a second one meanwhile is the target answering
    // another copy action while the display shows the target as its owner and the user has not
    // pressed anything since our last copy action, and otherwise a second writer.
    enum class Phase { marked, copying, returned };
    Phase phase = Phase::marked;
    std::optional<std::int64_t> ownChange;
    // The user had pressed something when the change was seen: it may answer the user's own copy.
    bool ownChangeMaybeUsers = false;
    bool unconfirmed = false;
    bool foreignChange = false;
    std::optional<std::string> copied;
    std::optional<Clock::TimePoint> lastCopyAction;
    int copyActions = 0;

    auto watch = [&] {
        if (foreignChange) {
            return;
        }
        const std::int64_t count = clipboard.changeCount();
        if (count == ownChange.value_or(baseline)) {
            if (ownChange && !copied) {
                copied = readClipboardString(clipboard, sentinel);
            }
            return;
        }
        const auto targetOwns = targetPid == 0 ? std::nullopt : clipboard.ownerIsProcess(targetPid);
        if (!ownChange && targetOwns == true) {
            while (count != baseline) {
                LateCopyGuard::Target* earlier = owedEarlier();
                if (earlier == nullptr) {
                    break;
                }
                LateCopyGuard::answered(*earlier, 1, clock.now());
                ++baseline;
                logClipboardEvent(
                    traceID, "earlier-copy-answered target=" + appDescriptor(platform_.processes, targetPid) +
                                 " elapsed=" + std::to_string(elapsedMs()) + "ms");
            }
            if (count == baseline) {
                return;
            }
        }
        const bool anotherOwner = targetOwns == false;
        const bool usersOwn = phase == Phase::returned && userActed();
        if (ownChange && phase == Phase::returned && targetOwns == true && !usersOwn) {
            ownChange = count; // the same text again, for a copy key it answers late
            if (!copied) {
                copied = readClipboardString(clipboard, sentinel);
            }
            return;
        }
        if (phase == Phase::marked || (ownChange && phase == Phase::returned) || anotherOwner || usersOwn) {
            foreignChange = true;
            if (unconfirmed) {
                copied.reset();
            }
            return;
        }
        if (!firstChangeMs) {
            firstChangeMs = elapsedMs();
        }
        ownChangeMaybeUsers = pressed();
        ownChange = count;
        unconfirmed = phase == Phase::returned;
        copied = readClipboardString(clipboard, sentinel);
    };
    auto watchingDone = [&] { return foreignChange || (copied && !unconfirmed); };
    // Looks at the clipboard every poll until it has told enough, the time is up or the probe is
    // cancelled.
    auto watchUntil = [&](Clock::TimePoint deadline) {
        while (clock.now() < deadline && !stopToken.stop_requested()) {
            watch();
            if (watchingDone()) {
                return;
            }
            pause(pollInterval);
        }
    };
    auto pressCopyKeys = [&] {
        const std::string trigger = postCopyKeys(targetPid);
        triggers.push_back(trigger);
        ++presses;
        if (trigger != withheldTrigger) {
            phase = Phase::copying;
            lastCopyAction = clock.now();
            ++copyActions;
        }
    };
    // Puts the user's clipboard back unless someone else has written to it since the probe began.
    // The display is asked too: a copy made a moment ago may not have been counted yet.
    // Once put back, the target is watched for a while: it may still answer a copy action.
    // A change held unconfirmed (a cancel came before the deadline) is the target's answer as
    // long as the display shows the target as its owner and the user has pressed nothing since.
    // Another program's copy seen meanwhile is what a late answer of the target gives way to.
    auto settle = [&] {
        // Taken before anything is decided: a copy landing after it is never written over.
        const std::uint64_t ownerSeen = clipboard.ownerMark();
        if (!foreignChange) {
            watch(); // a change that landed as the probe was cancelled
        }
        const std::int64_t count = clipboard.changeCount();
        const bool targetsAnswer =
            !foreignChange && ownChange && count == *ownChange && !ownChangeMaybeUsers &&
            (!unconfirmed || (targetPid != 0 && clipboard.ownerIsProcess(targetPid) == true && !userActed()));
        const bool onlyOurs = count == baseline || targetsAnswer;
        // Every change since the sentinel was the target's answer to one copy action.
        const auto answered = static_cast<int>(ownChange.value_or(baseline) - baseline);
        auto watchOn = [&](const Platform::ClipboardSnapshot& restored, std::int64_t seen,
                           std::int64_t presses) {
            if (lastCopyAction && copyActions > answered) {
                // Keys of this reading still unanswered after one was answered come back to back.
                const Clock::TimePoint until =
                    answered > 0 ? clock.now() + Platform::seconds(LateCopyGuard::burstAfterAnswer)
                                 : *lastCopyAction + Platform::seconds(LateCopyGuard::watchLength);
                lateCopyTargets.push_back({targetPid, until, copyActions - answered, presses});
            }
            platform_.lateCopies.watch(platform_, logger_, traceID, restored, std::move(lateCopyTargets),
                                       seen);
        };
        if ((onlyOurs || clipboard.text() == sentinel) &&
            !ownedByAnotherProgram(clipboard, platform_.processes.currentProcessID(), targetPid)) {
            const std::int64_t decidedOn = clipboard.changeCount();
            if (clipboard.restore(snapshot, ownerSeen)) {
                watchOn(snapshot, clipboard.changeCount(), pressesAtCopy);
            } else {
                // Changed since the decision: the watch tells the target's late answer, undone,
                // from anyone else's copy, kept.
                watchOn(snapshot, decidedOn, pressesAtCopy);
            }
            return;
        }
        const bool lateAnswerPossible =
            (lastCopyAction && copyActions > answered) || !lateCopyTargets.empty();
        if (!foreignChange || !lateAnswerPossible ||
            !ownedByAnotherProgram(clipboard, platform_.processes.currentProcessID(), targetPid)) {
            return;
        }
        // Saved here, off the GUI thread: the other program may be slow to answer. Its copy's own
        // presses are behind it; one after it means a change by the target is the user's.
        const std::int64_t presses = counting.presses().count();
        const std::int64_t seen = clipboard.changeCount();
        const Platform::ClipboardSnapshot theirs = clipboard.snapshot();
        if (theirs.incomplete.empty() && clipboard.changeCount() == seen &&
            ownedByAnotherProgram(clipboard, platform_.processes.currentProcessID(), targetPid)) {
            watchOn(theirs, seen, presses);
        }
    };

    if (stopToken.stop_requested()) {
        settle();
        return std::nullopt;
    }
    if (targetPid != 0) {
        activateTargetApplication(targetPid);
    }
    waitForTargetActivation(targetPid, firstActivationTimeout, stopToken);
    if (stopToken.stop_requested()) {
        restoreFocus(restorePid);
        settle();
        return std::nullopt;
    }

    Clock::TimePoint nextPress = clock.now() + Platform::seconds(pressSpacing);
    watch(); // before any copy key: a change is someone else's
    if (!foreignChange) {
        pressCopyKeys();
        pause(pollInterval);
    }
    const Clock::TimePoint overallDeadline = clock.now() + Platform::seconds(overallLength);
    const Clock::TimePoint firstPhaseDeadline = clock.now() + Platform::seconds(firstPhaseLength);

    while (!watchingDone() && clock.now() < firstPhaseDeadline) {
        if (clock.now() >= overallDeadline || stopToken.stop_requested()) {
            break;
        }
        watch();
        if (watchingDone()) {
            break;
        }
        if (presses < maximumPresses && clock.now() >= nextPress) {
            if (targetPid != 0 && targetPid != frontmostProcessID()) {
                activateTargetApplication(targetPid);
                waitForTargetActivation(targetPid, reactivationTimeout, stopToken);
            }
            pressCopyKeys();
            pause(pollInterval);
            nextPress = clock.now() + Platform::seconds(pressSpacing);
        }
        pause(pollInterval);
    }

    if (!watchingDone() && !ownChange && clipboard.changeCount() == baseline && !stopToken.stop_requested() &&
        classifier_.isBrowserLikeHostProcess(targetPid)) {
        const Clock::TimePoint menuDeadline =
            std::min(clock.now() + Platform::seconds(menuLength), overallDeadline);
        const std::string result = performMenuCopy(
            targetPid, menuDeadline, [&] { return clipboard.changeCount() == baseline; }, stopToken);
        triggers.push_back("menu-copy:" + result);
        if (result == "pressed") {
            phase = Phase::copying;
            lastCopyAction = clock.now();
            ++copyActions;
            watchUntil(std::min(clock.now() + Platform::seconds(afterMenuLength), overallDeadline));
        }
    }

    std::string mode = "plain";
    if (!watchingDone()) {
        watch(); // the last look while the target still has the focus
    }
    if (phase == Phase::copying) {
        phase = Phase::returned;
    }
    restoreFocus(restorePid);

    if (!copied && !foreignChange) {
        watchUntil(overallDeadline);
        if (unconfirmed && !foreignChange && !stopToken.stop_requested()) {
            unconfirmed = false; // no other change until the deadline: it was the target's
        }
        if (!copied && !foreignChange && !stopToken.stop_requested() && ownChange &&
            clipboard.changeCount() == *ownChange) {
            copied = readClipboardRichString(clipboard, sentinel);
            if (copied) {
                mode = "rich";
            }
        }
    }

    settle();
    if (stopToken.stop_requested()) {
        return std::nullopt;
    }
    if (copied) {
        logSuccess(*copied, mode);
    } else {
        logFailure();
    }
    return copied;
}

std::string SelectionService::performMenuCopy(std::int32_t targetPid, Clock::TimePoint deadline,
                                              const std::function<bool()>& canCopy,
                                              std::stop_token stopToken) {
    auto& ax = platform_.accessibility;
    auto& clock = platform_.clock;
    if (targetPid == 0 || frontmostProcessID() != targetPid) {
        return "target-not-frontmost";
    }
    const AccessibleElementRef application = ax.applicationElement(targetPid);
    ax.setMessagingTimeout(*application, menuMessagingTimeout);
    auto menuBar = axCopyAttribute<AccessibleElementRef>(ax, *application, AccessibleAttribute::menuBar);
    if (!menuBar) {
        return "menu-unavailable";
    }
    std::deque<std::pair<AccessibleElementRef, int>> queue{{*menuBar, 0}};
    AccessibleElementRef copyItem;
    for (int examined = 0; !queue.empty() && examined < menuSearchCap; ++examined) {
        if (stopToken.stop_requested()) {
            return "cancelled";
        }
        if (clock.now() >= deadline) {
            return "timed-out";
        }
        auto [element, depth] = queue.front();
        queue.pop_front();
        ax.setMessagingTimeout(*element, menuMessagingTimeout);
        const auto role = axCopyAttribute<std::string>(ax, *element, AccessibleAttribute::role);
        const auto key =
            axCopyAttribute<std::string>(ax, *element, AccessibleAttribute::menuItemCommandCharacter);
        const auto modifiers =
            axCopyAttribute<std::int64_t>(ax, *element, AccessibleAttribute::menuItemCommandModifiers);
        if (role == "menu item" && key && QString::fromStdString(*key).toLower() == "c" && modifiers == 0) {
            copyItem = element;
            break;
        }
        if (depth <= menuExpandDepth) {
            if (auto children = axCopyAttribute<std::vector<AccessibleElementRef>>(
                    ax, *element, AccessibleAttribute::children)) {
                for (auto& child : *children) {
                    if (child) {
                        queue.emplace_back(child, depth + 1);
                    }
                }
            }
        }
    }
    if (!copyItem) {
        return "copy-unavailable";
    }
    if (!axCopyAttribute<bool>(ax, *copyItem, AccessibleAttribute::enabled).value_or(false)) {
        return "disabled";
    }
    if (stopToken.stop_requested() || frontmostProcessID() != targetPid) {
        return "target-changed";
    }
    if (clock.now() >= deadline || !canCopy()) {
        return "probe-changed";
    }
    const auto result = ax.performAction(*copyItem, Platform::AccessibleAction::press);
    if (result == Platform::AccessibilityError::success) {
        return "pressed";
    }
    return "error-" + std::to_string(static_cast<int>(result));
}

} // namespace Vellicor
