// Opening the panel and detecting the source application's selection.

#include "Platform/Threads/QueuedCall.h"
#include "Vellicor/CommandBar/AppState.h"
#include "Vellicor/CommandBar/AppStateText.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace Vellicor {

using DezodiduvOdar::Uuid;

namespace {

std::optional<std::int32_t> targetArgument(std::int32_t target) {
    return target != 0 ? std::optional<std::int32_t>(target) : std::nullopt;
}

// A reader that throws must not leave the detection unfinished: it counts as no selection.
template <class Read> SelectionResult guardedRead(Read&& read) {
    try {
        return read();
    } catch (...) {
        return SelectionResult{};
    }
}

} // namespace

bool AppState::prepareForOpen(const std::string& traceID, std::uint64_t startUptime) {
    beginOpen(traceID, startUptime);
    return startOpenDetection();
}

void AppState::beginOpen(const std::string& traceID, std::uint64_t startUptime) {
    resetStateForOpen();
    setInputContentHeight(defaultInputContentHeight);
    openToken_ = Uuid::generate();
    emit openTokenChanged();
    openTraceID_ = traceID;
    openStartUptime_ = startUptime;
    didLogSelectionShownForOpen_ = false;
    // The detection's time counts from here, as the read is asked for at this point.
    const std::uint64_t start = clock_();
    std::int32_t target = std::max<std::int32_t>(frontmostProcess_->frontmostPid(), 0);
    if (target != ownPid_) {
        openSourcePid_ = target;
    } else if (openSourcePid_ != 0) {
        // Opened over the panel while it has the keyboard (a saved command's shortcut, or after
        // the panel took the keyboard back from a failed replacement): the user still works in
        // the application the panel was opened over, not in the panel.
        target = openSourcePid_;
    }
    openTarget_ = OpenTarget{target, start, std::exchange(shortcutPressTime_, 0)};
}

bool AppState::startOpenDetection() {
    return startSelectionDetection();
}

void AppState::resetStateForOpen() {
    cancelPendingSavedCommandSubmit();
    endOpening();
    cancelSelectionDetection();

    setStatusMessage({});
    setResponseText({});
    setInputText({});
    setExecutingCommand({}, {});

    inputRevision_ = 0;
    revisionTrackedInputText_.clear();
    lastResponseInputRevision_.reset();
    lastResponseInstruction_.reset();

    setSelection(std::nullopt);

    selectionTargetPid_ = 0;
    selectionRestorePid_ = 0;
    selectionUsesClipboardFallback_ = false;
    selectionUnread_ = false;
    selectionLeftUncopied_ = false;

    openTraceID_.reset();
    openStartUptime_.reset();
    didLogSelectionShownForOpen_ = false;
    openTarget_.reset();

    clearCapturedImage();
}

bool AppState::startSelectionDetection() {
    if (selectionTask_) {
        selectionTask_->request_stop();
    }
    std::uint64_t start = clock_();
    Uuid requestID = Uuid::generate();
    selectionRequestID_ = requestID;
    std::optional<std::string> trace = openTraceID_;
    std::int32_t target;
    detectionPressTime_ = 0;
    if (openTarget_) {
        target = openTarget_->pid;
        start = openTarget_->start;
        detectionPressTime_ = openTarget_->pressTime;
        openTarget_.reset();
    } else {
        target = std::max<std::int32_t>(frontmostProcess_->frontmostPid(), 0);
    }
    std::int32_t restore = ownPid_;
    // Browser-like hosts and terminals are read by a copy (a terminal's through PRIMARY or its own
    // copy keys), which needs the source application to keep the focus while it runs.
    bool readByCopy = targetAppClassifier_->isReadByCopyHostProcess(target);

    selectionTargetPid_ = target;
    selectionRestorePid_ = restore;
    selectionUsesClipboardFallback_ = readByCopy;

    std::stop_source stop;
    selectionTask_ = stop;
    selectionDetectionRunning_ = true;
    if (readByCopy) {
        startBrowserRace(target, restore, std::move(trace), requestID, start, stop.get_token());
    } else {
        startSingleRead(target, restore, std::move(trace), requestID, start, stop.get_token());
    }
    return readByCopy;
}

std::shared_ptr<SelectionReading> AppState::openingReader() const {
    std::shared_ptr<SelectionReading> reader = selectionReaderFactory_();
    if (reader && detectionPressTime_ != 0) {
        reader->setUserPressTime(detectionPressTime_);
    }
    return reader;
}

void AppState::startSingleRead(std::int32_t target, std::int32_t restore, std::optional<std::string> trace,
                               Uuid requestID, std::uint64_t start, std::stop_token stop) {
    std::shared_ptr<SelectionReading> reader = openingReader();
    QPointer<AppState> guard(this);
    auto deliver = [guard, requestID, start](SelectionResult result) {
        Platform::postToGuiThread(
            guard, [requestID, start, outcome = SelectionOutcome{"first-pass", std::move(result)}](
                       AppState& state) { state.applySelectionOutcome(requestID, false, outcome, start); });
    };
    bool started = workers_.start("vellicor-select", [reader, deliver, target, restore, trace, stop] {
        deliver(guardedRead([&] {
            return reader ? reader->fetchSelection(targetArgument(target), false, restore, trace, true, stop)
                          : SelectionResult{};
        }));
    });
    if (!started) {
        deliver(SelectionResult{}); // no thread: nothing was read
    }
}

// The accessibility read and a synthetic copy run at once; the first that finds a selection wins
// and the other is cancelled. The outcome is applied only once both have ended, so no
// synthetic copy is still at work when the panel takes focus.
void AppState::startBrowserRace(std::int32_t target, std::int32_t restore, std::optional<std::string> trace,
                                Uuid requestID, std::uint64_t start, std::stop_token stop) {
    struct Race {
        std::mutex mutex;
        int finished = 0;
        std::optional<SelectionOutcome> winner;
        std::optional<SelectionOutcome> firstArrival;
        std::stop_source readStops[2];
        // Cancelling the detection cancels both reads.
        std::optional<std::stop_callback<std::function<void()>>> linkage;
    };
    auto race = std::make_shared<Race>();
    Race* raw = race.get();
    race->linkage.emplace(stop, std::function<void()>([raw] {
                              raw->readStops[0].request_stop();
                              raw->readStops[1].request_stop();
                          }));

    QPointer<AppState> guard(this);
    auto finishRead = [race, guard, requestID, start](int index, SelectionOutcome outcome) {
        std::optional<SelectionOutcome> decided;
        {
            std::lock_guard lock(race->mutex);
            if (!race->winner) {
                if (outcome.result.context) {
                    race->winner = std::move(outcome);
                    race->readStops[1 - index].request_stop();
                } else if (!race->firstArrival ||
                           (outcome.result.selectionUnread && !race->firstArrival->result.selectionUnread)) {
                    // Where neither found a selection, a read that saw one it could not take
                    // whole is what the panel tells.
                    race->firstArrival = std::move(outcome);
                } else if (outcome.result.clipboardLeftAlone) {
                    // Nothing found either way: why the copy was not tried is still told.
                    race->firstArrival->result.clipboardLeftAlone = true;
                }
            }
            if (++race->finished == 2) {
                decided = race->winner ? race->winner : race->firstArrival;
            }
        }
        if (decided) {
            Platform::postToGuiThread(guard,
                                      [requestID, start, outcome = std::move(*decided)](AppState& state) {
                                          state.applySelectionOutcome(requestID, true, outcome, start);
                                      });
        }
    };

    std::shared_ptr<SelectionReading> accessibilityReader = openingReader();
    std::shared_ptr<SelectionReading> clipboardReader = openingReader();
    std::stop_token accessibilityStop = race->readStops[0].get_token();
    std::stop_token clipboardStop = race->readStops[1].get_token();
    // A read whose thread could not start counts as one that found nothing.
    if (!workers_.start("vellicor-sel-ax", [=] {
            finishRead(0, SelectionOutcome{"ax", guardedRead([&] {
                                               return accessibilityReader
                                                          ? accessibilityReader->fetchSelection(
                                                                targetArgument(target), false, restore, trace,
                                                                true, accessibilityStop)
                                                          : SelectionResult{};
                                           })});
        })) {
        finishRead(0, SelectionOutcome{"ax", SelectionResult{}});
    }
    if (!workers_.start("vellicor-sel-cb", [=] {
            finishRead(1, SelectionOutcome{"clipboard", guardedRead([&] {
                                               return clipboardReader
                                                          ? clipboardReader->fetchSelectionViaClipboardOnly(
                                                                target, restore, trace, clipboardStop)
                                                          : SelectionResult{};
                                           })});
        })) {
        finishRead(1, SelectionOutcome{"clipboard", SelectionResult{}});
    }
}

void AppState::applySelectionOutcome(const Uuid& requestID, bool browserRace, const SelectionOutcome& outcome,
                                     std::uint64_t start) {
    if (selectionRequestID_ != requestID) {
        return; // a newer detection started or the panel closed
    }
    selectionDetectionRunning_ = false;
    applySelectionResult(outcome.result);

    std::string line = "Selection detect [" + openTraceID_.value_or("") + "] ";
    line += browserRace ? "browser source=" + outcome.source + " " : std::string("first-pass ");
    line += std::string("hasSelection=") + (hasSelection_ ? "true" : "false");
    line +=
        " textLen=" + std::to_string(selectionContext_ ? characterCount(selectionContext_->selectedText) : 0);
    line += std::string(" needsPermission=") + (outcome.result.needsPermission ? "true" : "false");
    line += " elapsed=" + std::to_string(millisecondsSince(start)) + "ms";
    logger_.info(line);

    maybeLogSelectionShown(browserRace ? "browser:" + outcome.source : std::string("first-pass"));

    // The panel of a browser-like host was shown without focus so the synthetic copy could
    // reach the source application; now it may take focus.
    if (browserRace && !inputHasFocus_()) {
        if (requestPanelActivation_) {
            requestPanelActivation_();
        }
        renewFocusToken();
    }

    if (pendingSavedCommand_ && pendingSavedCommand_->waitsForDetection) {
        submitWaitingSavedCommand(pendingSavedCommand_->submitID);
    }
    releaseHeldSubmission();
}

void AppState::cancelSelectionDetection() {
    if (selectionTask_) {
        selectionTask_->request_stop();
        selectionTask_.reset();
    }
    selectionRequestID_ = Uuid::generate();
    selectionDetectionRunning_ = false;
}

} // namespace Vellicor
