// Ctrl+Return's reuse of the answer on screen, saved commands, and re-reading the selection.

#include "Platform/Threads/QueuedCall.h"
#include "Vellicor/CommandBar/AppState.h"
#include "Vellicor/CommandBar/AppStateText.h"

namespace Vellicor {

using DezodiduvOdar::Uuid;

void AppState::submitFromCommandReplaceShortcut(std::optional<std::string> resolvedCommandInstruction) {
    if (refusedWhileWriting()) {
        return;
    }
    cancelPendingSavedCommandSubmit();
    std::string trimmed = trimmedText(inputText_.toStdString());
    if (trimmed.empty()) {
        return;
    }
    if (heldSubmission_) {
        // A Return still waiting for the selection never goes out: this road reads the
        // selection itself and sends its own request.
        stopSubmitRequest();
        setIsLoading(false);
    }
    if (!selectionContext_) {
        refreshSelectionContextForSubmission(
            [resolved = std::move(resolvedCommandInstruction), trimmed](AppState& state, bool found) {
                if (!found) {
                    state.submit(SubmitAction::replaceSelection, resolved);
                    return;
                }
                state.continueCommandReplace(resolved, trimmed);
            });
        return;
    }
    continueCommandReplace(resolvedCommandInstruction, trimmed);
}

void AppState::continueCommandReplace(const std::optional<std::string>& resolvedInstruction,
                                      const std::string& trimmedInput) {
    // The remembered instruction is compared with the typed text, not with what a typed shorthand
    // resolved to: a shorthand answered with Return is asked again.
    const std::string& instruction = resolvedInstruction ? *resolvedInstruction : trimmedInput;
    bool reusable = !isLoading_ && !responseText_.isEmpty() && lastResponseInputRevision_ &&
                    *lastResponseInputRevision_ == inputRevision_ && lastResponseInstruction_ &&
                    *lastResponseInstruction_ == instruction && selectionContext_;
    if (reusable) {
        replaceWithShownAnswer();
    } else {
        submit(SubmitAction::replaceSelection, resolvedInstruction);
    }
}

void AppState::replaceWithShownAnswer() {
    logger_.info("Reusing existing response for selection replacement.");
    analytics_.signal("Selection.replaceAttempted", {{"reusedExistingResponse", "true"}});
    startSelectionWrite(*selectionContext_, responseText_.toStdString(), true, {});
}

// The result is applied even while the opening's own detection still runs, but only to the
// opening that asked: after the panel closed or reopened it is dropped and nothing follows.
void AppState::refreshSelectionContextForSubmission(std::function<void(AppState&, bool found)> then) {
    std::int32_t target = selectionTargetPid_;
    if (target == 0 && selectionContext_) {
        target = selectionContext_->pid;
    }
    if (target == 0) {
        then(*this, selectionContext_.has_value());
        return;
    }
    std::int32_t restore = selectionRestorePid_ != 0 ? selectionRestorePid_ : ownPid_;
    bool allowClipboardFallback = selectionUsesClipboardFallback_;
    std::shared_ptr<SelectionReading> reader = selectionReaderFactory_();
    Uuid opening = openingID_;
    QPointer<AppState> guard(this);
    auto deliver = [guard, opening, then = std::move(then)](SelectionResult result) {
        Platform::postToGuiThread(guard, [opening, then, result = std::move(result)](AppState& state) {
            if (state.openingID_ != opening) {
                return;
            }
            state.applySelectionResult(result);
            then(state, state.hasSelection_);
        });
    };
    bool started =
        workers_.start("vellicor-reread", [reader, deliver, target, restore, allowClipboardFallback,
                                           stop = openingStop_.get_token()] {
            SelectionResult result;
            try {
                if (reader) {
                    result = reader->fetchSelection(target, allowClipboardFallback, restore, std::nullopt,
                                                    true, stop);
                }
            } catch (...) {
                result = SelectionResult{}; // a reader that throws found nothing
            }
            deliver(std::move(result));
        });
    if (!started) {
        deliver(SelectionResult{});
    }
}

void AppState::executeSavedCommandShortcut(const UserCommand& command) {
    if (!command.isExecutable()) {
        return;
    }
    if (selectionWrite_) {
        // Its opening waits for the write too (the panel's controller), and runs first.
        runAfterSelectionWrite([this, command] { executeSavedCommandShortcut(command); });
        return;
    }
    inputChanged(QString::fromStdString(trimmedText(command.command)), InputChangeSource::programmatic);
    std::string instruction = trimmedText(command.instruction);
    if (command.action == CommandAction::replaceSelection) {
        submitFromCommandReplaceShortcut(std::move(instruction));
        return;
    }
    cancelPendingSavedCommandSubmit();
    Uuid submitID = Uuid::generate();
    pendingSavedCommandSubmitID_ = submitID;
    pendingSavedCommand_ = PendingSavedCommand{submitID, std::move(instruction)};
    awaitSelectionDetectionForSavedCommand(submitID);
}

void AppState::awaitSelectionDetectionForSavedCommand(const Uuid& submitID) {
    if (selectionContext_) {
        submitWaitingSavedCommand(submitID);
        return;
    }
    if (!selectionTask_) {
        refreshSelectionContextForSubmission(
            [submitID](AppState& state, bool) { state.submitWaitingSavedCommand(submitID); });
        return;
    }
    if (!selectionDetectionRunning_) {
        submitWaitingSavedCommand(submitID); // the detection already ended without a selection
        return;
    }
    logger_.info("Saved command waiting for selection detection before submission.");
    pendingSavedCommand_->waitsForDetection = true;
}

void AppState::submitWaitingSavedCommand(const Uuid& submitID) {
    if (!pendingSavedCommand_ || pendingSavedCommandSubmitID_ != submitID) {
        return; // dropped by an edit, a submission, Escape, the panel's hide or another command
    }
    std::string instruction = std::move(pendingSavedCommand_->instruction);
    pendingSavedCommand_.reset();
    submit(SubmitAction::showOutput, std::move(instruction));
}

} // namespace Vellicor
