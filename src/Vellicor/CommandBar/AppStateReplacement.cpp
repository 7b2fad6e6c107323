// Writing an answer over the selection. The write runs off the GUI thread, so the panel takes
// input meanwhile; its outcome is applied to the opening that asked once it is back.

#include "Vellicor/CommandBar/AppState.h"

namespace Vellicor {

using DezodiduvOdar::Uuid;

void AppState::startSelectionWrite(const SelectionContext& context, const std::string& answer, bool reused,
                                   const std::string& instruction) {
    const Uuid id = Uuid::generate();
    selectionWrite_ = SelectionWrite{id, openingID_, std::stop_source(), reused, answer, instruction};
    setIsLoading(true);
    const std::stop_token stop = selectionWrite_->stop.get_token();
    QPointer<AppState> guard(this);
    replacementService_->replaceSelection(context, answer, stop, [guard, id](bool written) {
        if (guard) {
            guard->finishSelectionWrite(id, written);
        }
    });
}

// The outcome is told as before, but shown only where the opening that asked still is: after
// Escape or a new opening the panel is not told, though a paste whose key went out has landed.
void AppState::finishSelectionWrite(const Uuid& id, bool written) {
    if (!selectionWrite_ || selectionWrite_->id != id) {
        return;
    }
    const SelectionWrite write = std::move(*selectionWrite_);
    selectionWrite_.reset();
    const bool current = openingID_ == write.opening;
    const std::string reused = write.reused ? "true" : "false";
    if (written) {
        analytics_.signal("Selection.replaceDispatched", {{"reusedExistingResponse", reused}});
        if (current) {
            handleEscape(UsageSessionEndReason::replacedSelection);
        }
    } else {
        logger_.info("Selection replacement failed before dispatch.");
        analytics_.signal("Selection.replaceFailed", {{"reusedExistingResponse", reused}});
        if (current) {
            setIsLoading(false);
            setExecutingCommand({}, {});
            submitTask_.reset();
            setStatusMessage(replaceFailedMessage);
            if (!write.reused) {
                setResponseText(QString::fromStdString(write.answer));
                rememberShownAnswer(write.instruction);
            }
            takeKeyboardBackAfterFailedReplacement();
        }
    }
    // What waited for the write (an opening, a saved command's shortcut) runs now, unless it
    // starts another write, which the rest waits for in turn.
    while (!selectionWrite_ && !afterSelectionWrite_.empty()) {
        std::function<void()> work = std::move(afterSelectionWrite_.front());
        afterSelectionWrite_.pop_front();
        work();
    }
}

void AppState::runAfterSelectionWrite(std::function<void()> work) {
    if (!selectionWrite_) {
        work();
        return;
    }
    afterSelectionWrite_.push_back(std::move(work));
}

bool AppState::refusedWhileWriting() {
    if (!selectionWrite_) {
        return false;
    }
    logger_.info("Submission refused: the answer is still being written over the selection.");
    return true;
}

} // namespace Vellicor
