#pragma once

#include "Platform/Clipboard/FakeClipboard.h"
#include "Platform/Clipboard/PasteHold.h"

#include <mutex>
#include <optional>

namespace Platform {

// A hold in memory over a fake clipboard: while it holds, the clipboard is another owner's (the
// hold's) with the user's formats, as every program but the target sees it.
class FakePasteHold final : public PasteHold {
public:
    explicit FakePasteHold(FakeClipboard& clipboard) : clipboard_(clipboard) {}

    bool hold(std::int32_t targetPid, const std::string& answer, const ClipboardSnapshot& user) override;
    void refuseTarget() override;
    State state() override;
    std::int64_t targetAsks() override;
    void release() override;

    // The target asks for the plain text: the answer, or nothing once refused (or without a hold).
    std::optional<std::string> askAsTarget();
    // Another program's copy takes the clipboard from the hold.
    void takeAsOtherProgram(const std::string& text);
    void setRefusesHolds(bool refuses);
    int holdCount() const;
    std::optional<std::int32_t> heldFor() const;

private:
    FakeClipboard& clipboard_;
    mutable std::mutex mutex_;
    State state_ = State::idle;
    std::int32_t targetPid_ = 0;
    std::string answer_;
    bool refusing_ = false;
    bool refusesHolds_ = false;
    int holds_ = 0;
    std::int64_t asks_ = 0;
};

} // namespace Platform
