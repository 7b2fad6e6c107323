/*
 * Keeps the whole clipboard as one list of formats, with ownedByUs_ telling whether setText or
 * restore wrote it or another owner did through writeAsOtherOwner. Each write raises changeCount_,
 * which doubles as the owner mark, so restore can refuse when anything was written after the
 * caller took that mark. Every member takes mutex_, except writeTextAsOtherOwner, which goes
 * through writeAsOtherOwner. ownerIsProcess runs its queued action only after releasing the lock,
 * so that action may write to the clipboard again. Fetches by other programs are counted only
 * while the data is ours.
 */
#include "Platform/Clipboard/FakeClipboard.h"

#include <utility>

namespace Platform {

namespace {
// Copies the text's bytes as they are, with no conversion and no terminator.
ClipboardBytes bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}
} // namespace

ClipboardSnapshot FakeClipboard::snapshot() {
    std::lock_guard lock(mutex_);
    ClipboardSnapshot snapshot;
    // An empty clipboard gives a snapshot with no items rather than one empty item.
    if (!formats_.empty()) {
        snapshot.items.push_back(formats_);
    }
    // Our own formats always come back whole. ownerSilent is set only together with a reason, so
    // an empty reason reads as whole whatever ownerSilent_ holds.
    if (!ownedByUs_) {
        snapshot.incomplete = incompleteReason_;
        snapshot.ownerSilent = !incompleteReason_.empty() && ownerSilent_;
    }
    return snapshot;
}

bool FakeClipboard::restore(const ClipboardSnapshot& snapshot, std::optional<std::uint64_t> ownerSeen) {
    std::lock_guard lock(mutex_);
    // Example: a mark of 3 is taken, then writeTextAsOtherOwner raises changeCount_ to 4, so a
    // restore passing 3 returns false and changes nothing. Without ownerSeen the restore always
    // goes ahead.
    if (ownerSeen && *ownerSeen != static_cast<std::uint64_t>(changeCount_)) {
        return false; // written since the caller looked
    }
    formats_.clear();
    // All items are flattened into one list in order; duplicate names are kept, and data() then
    // finds the first of them.
    for (const auto& item : snapshot.items) {
        formats_.insert(formats_.end(), item.begin(), item.end());
    }
    // Restoring an empty snapshot leaves the clipboard empty and not ours, though it still counts
    // as a write and a restore.
    ownedByUs_ = !formats_.empty();
    ++changeCount_;
    ++restores_;
    return true;
}

bool FakeClipboard::setText(const std::string& text, ClipboardUse use) {
    std::lock_guard lock(mutex_);
    // A refused write leaves formats, ownership and changeCount_ untouched.
    if (refusesWrites_) {
        return false;
    }
    formats_ = {{plainTextFormat, bytesOf(text)}};
    // For passing use, passingMarks are stored after the text, replacing every earlier format
    // along with it.
    if (use == ClipboardUse::passing) {
        formats_.insert(formats_.end(), passingMarks.begin(), passingMarks.end());
    }
    ownedByUs_ = true;
    ++changeCount_;
    return true;
}

std::optional<std::string> FakeClipboard::text() {
    std::lock_guard lock(mutex_);
    // The first format carrying any of the three text names wins, in stored order, so another
    // owner's data answers too.
    for (const auto& [format, bytes] : formats_) {
        if (format == plainTextFormat || format == "text/plain" || format == "UTF8_STRING") {
            return std::string(bytes.begin(), bytes.end());
        }
    }
    return std::nullopt;
}

std::optional<ClipboardBytes> FakeClipboard::data(const std::string& format) {
    std::lock_guard lock(mutex_);
    for (const auto& [name, bytes] : formats_) {
        if (name == format) {
            return bytes;
        }
    }
    return std::nullopt;
}

std::int64_t FakeClipboard::changeCount() {
    std::lock_guard lock(mutex_);
    return changeCount_;
}

std::int64_t FakeClipboard::fetchCount() {
    std::lock_guard lock(mutex_);
    return fetchCount_;
}

std::int64_t FakeClipboard::fetchCountBy(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    const auto named = fetchesBy_.find(pid);
    // Unnamed fetches count towards every pid. Example: two unnamed fetches and one by pid 7 give
    // 3 for pid 7 and 2 for pid 8.
    return unnamedFetches_ + (named == fetchesBy_.end() ? 0 : named->second);
}

std::optional<std::string> FakeClipboard::primarySelectionText() {
    std::lock_guard lock(mutex_);
    return primary_;
}

// Writing as another owner hands ownership away; ownPid_ is kept for when we own the clipboard
// again.
void FakeClipboard::writeAsOtherOwner(ClipboardSnapshot::Item formats, std::optional<std::int32_t> ownerPid) {
    std::lock_guard lock(mutex_);
    formats_ = std::move(formats);
    ownedByUs_ = false;
    otherOwnerPid_ = ownerPid;
    ++changeCount_;
}

void FakeClipboard::writeTextAsOtherOwner(const std::string& text, std::optional<std::int32_t> ownerPid) {
    writeAsOtherOwner({{plainTextFormat, bytesOf(text)}}, ownerPid);
}

void FakeClipboard::setOwnPid(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    ownPid_ = pid;
}

std::optional<bool> FakeClipboard::ownerIsProcess(std::int32_t pid) {
    std::optional<bool> answer;
    std::function<void()> after;
    {
        std::lock_guard lock(mutex_);
        // Each pid is consulted only while its side owns the clipboard; with no pid for the
        // current owner the answer stays unknown.
        if (!ownedByUs_ && otherOwnerPid_) {
            answer = *otherOwnerPid_ == pid;
        } else if (ownedByUs_ && ownPid_) {
            answer = *ownPid_ == pid;
        } // else unknown: this process's pid is not known here
        // The action is taken out under the lock so it runs at most once, and it runs after
        // unlocking because writing to the clipboard takes mutex_ again.
        after = std::exchange(afterOwnerQuery_, nullptr);
    }
    if (after) {
        after();
    }
    return answer;
}

void FakeClipboard::afterNextOwnerQuery(std::function<void()> action) {
    std::lock_guard lock(mutex_);
    afterOwnerQuery_ = std::move(action);
}

std::optional<ClipboardBytes> FakeClipboard::fetchAsOtherProgram(const std::string& format,
                                                                 std::optional<std::int32_t> askerPid) {
    std::lock_guard lock(mutex_);
    for (const auto& [name, bytes] : formats_) {
        if (name == format) {
            // Formats we do not hold are not counted, and neither are fetches of another owner's
            // data.
            if (ownedByUs_) {
                ++fetchCount_;
                // The pid's entry is created at zero on its first fetch.
                ++(askerPid ? fetchesBy_[*askerPid] : unnamedFetches_);
            }
            return bytes;
        }
    }
    return std::nullopt;
}

void FakeClipboard::setPrimarySelectionText(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    primary_ = std::move(text);
}

void FakeClipboard::setRefusesWrites(bool refuses) {
    std::lock_guard lock(mutex_);
    refusesWrites_ = refuses;
}

void FakeClipboard::setSnapshotsIncomplete(std::string reason, bool ownerSilent) {
    std::lock_guard lock(mutex_);
    incompleteReason_ = std::move(reason);
    ownerSilent_ = ownerSilent;
}

bool FakeClipboard::ownedByUs() const {
    std::lock_guard lock(mutex_);
    return ownedByUs_;
}

std::uint64_t FakeClipboard::ownerMark() {
    std::lock_guard lock(mutex_);
    return static_cast<std::uint64_t>(changeCount_); // every write here is a new claim
}

int FakeClipboard::restoreCount() const {
    std::lock_guard lock(mutex_);
    return restores_;
}

} // namespace Platform
