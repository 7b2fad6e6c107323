/*
 * Simulates a paste hold over a FakeClipboard. hold puts the hold in the holding state and hands
 * the clipboard to an unnamed other owner with the user's first item. askAsTarget plays the target
 * fetching the answer, and takeAsOtherProgram plays another program's copy. The state sits behind
 * mutex_, and the clipboard writes run after that lock is released.
 */
#include "Platform/Clipboard/FakePasteHold.h"

namespace Platform {

bool FakePasteHold::hold(std::int32_t targetPid, const std::string& answer, const ClipboardSnapshot& user) {
    {
        std::lock_guard lock(mutex_);
        if (refusesHolds_) {
            return false;
        }
        state_ = State::holding;
        targetPid_ = targetPid;
        answer_ = answer;
        // A new hold clears a refusal left from the previous one.
        refusing_ = false;
        ++holds_;
    }
    // Only the first item is shown. It is written with no owner pid, so ownerIsProcess stays
    // unknown during the hold.
    clipboard_.writeAsOtherOwner(user.items.empty() ? ClipboardSnapshot::Item{} : user.items.front());
    return true;
}

void FakePasteHold::refuseTarget() {
    std::lock_guard lock(mutex_);
    refusing_ = true;
}

PasteHold::State FakePasteHold::state() {
    std::lock_guard lock(mutex_);
    return state_;
}

std::int64_t FakePasteHold::targetAsks() {
    std::lock_guard lock(mutex_);
    return asks_;
}

void FakePasteHold::release() {
    std::lock_guard lock(mutex_);
    // The clipboard keeps the hold's formats after release.
    state_ = State::idle;
}

std::optional<std::string> FakePasteHold::askAsTarget() {
    std::lock_guard lock(mutex_);
    // Only a hold, or a target that already took, answers and counts; idle and lost give nothing.
    if (state_ != State::holding && state_ != State::targetTook) {
        return std::nullopt;
    }
    state_ = State::targetTook;
    ++asks_;
    // A refused ask still moves the state to targetTook and counts as an ask.
    return refusing_ ? std::nullopt : std::optional(answer_);
}

void FakePasteHold::takeAsOtherProgram(const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        // Once the target took, the state stays; the clipboard is overwritten in every state.
        if (state_ == State::holding) {
            state_ = State::lost;
        }
    }
    clipboard_.writeTextAsOtherOwner(text);
}

void FakePasteHold::setRefusesHolds(bool refuses) {
    std::lock_guard lock(mutex_);
    refusesHolds_ = refuses;
}

int FakePasteHold::holdCount() const {
    std::lock_guard lock(mutex_);
    return holds_;
}

std::optional<std::int32_t> FakePasteHold::heldFor() const {
    std::lock_guard lock(mutex_);
    // targetPid_ outlives release, so it is hidden while idle and reported while holding,
    // targetTook or lost.
    return state_ == State::idle ? std::nullopt : std::optional(targetPid_);
}

} // namespace Platform
