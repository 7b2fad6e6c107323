#pragma once

#include "Platform/Clipboard/Clipboard.h"

#include <functional>
#include <map>
#include <mutex>

namespace Platform {

// A clipboard held in memory. "Another program" writes through writeAsOtherOwner and fetches
// our data through fetchAsOtherProgram.
class FakeClipboard final : public Clipboard {
public:
    ClipboardSnapshot snapshot() override;
    using Clipboard::restore;
    bool restore(const ClipboardSnapshot& snapshot, std::optional<std::uint64_t> ownerSeen) override;
    std::uint64_t ownerMark() override;
    using Clipboard::setText;
    bool setText(const std::string& text, ClipboardUse use) override;
    std::optional<std::string> text() override;
    std::optional<ClipboardBytes> data(const std::string& format) override;
    std::int64_t changeCount() override;
    std::int64_t fetchCount() override;
    std::int64_t fetchCountBy(std::int32_t pid) override;
    std::optional<bool> ownerIsProcess(std::int32_t pid) override;
    std::optional<std::string> primarySelectionText() override;

    // The owner's pid, when given, answers ownerIsProcess; otherwise that stays unknown.
    void writeAsOtherOwner(ClipboardSnapshot::Item formats, std::optional<std::int32_t> ownerPid = {});
    void writeTextAsOtherOwner(const std::string& text, std::optional<std::int32_t> ownerPid = {});
    // A fetch by that process; without one, by whichever process is asked about (the program a
    // paste went to, in most tests).
    std::optional<ClipboardBytes> fetchAsOtherProgram(const std::string& format,
                                                      std::optional<std::int32_t> askerPid = {});
    void setPrimarySelectionText(std::optional<std::string> text);
    void setRefusesWrites(bool refuses);
    // Snapshots of another owner's data come back incomplete with this reason (empty: whole),
    // the owner still there and silent or gone.
    void setSnapshotsIncomplete(std::string reason, bool ownerSilent = false);
    bool ownedByUs() const;
    // This process's pid, for ownerIsProcess while we own the clipboard (unknown without it).
    void setOwnPid(std::int32_t pid);
    int restoreCount() const;
    // Runs once, right after the next ownerIsProcess answered: a copy landing just after a caller
    // looked.
    void afterNextOwnerQuery(std::function<void()> action);

    static constexpr const char* plainTextFormat = "text/plain;charset=utf-8";

private:
    mutable std::mutex mutex_;
    ClipboardSnapshot::Item formats_;
    bool ownedByUs_ = false;
    std::optional<std::int32_t> otherOwnerPid_;
    std::optional<std::int32_t> ownPid_;
    bool refusesWrites_ = false;
    std::string incompleteReason_;
    bool ownerSilent_ = false;
    std::int64_t changeCount_ = 0;
    std::int64_t fetchCount_ = 0;
    std::int64_t unnamedFetches_ = 0;
    std::map<std::int32_t, std::int64_t> fetchesBy_;
    int restores_ = 0;
    std::optional<std::string> primary_;
    std::function<void()> afterOwnerQuery_;
};

} // namespace Platform
