#pragma once

#include "Platform/Clipboard/Clipboard.h"

#include <map>
#include <mutex>

namespace Platform {

// A clipboard held in memory. "Another program" writes through writeAsOtherOwner and fetches
// our data through fetchAsOtherProgram.
class FakeClipboard final : public Clipboard {
public:
    ClipboardSnapshot snapshot() override;
    void restore(const ClipboardSnapshot& snapshot) override;
    bool setText(const std::string& text) override;
    std::optional<std::string> text() override;
    std::optional<ClipboardBytes> data(const std::string& format) override;
    std::int64_t changeCount() override;
    std::int64_t fetchCount() override;
    std::optional<std::string> primarySelectionText() override;

    void writeAsOtherOwner(ClipboardSnapshot::Item formats);
    void writeTextAsOtherOwner(const std::string& text);
    std::optional<ClipboardBytes> fetchAsOtherProgram(const std::string& format);
    void setPrimarySelectionText(std::optional<std::string> text);
    void setRefusesWrites(bool refuses);
    bool ownedByUs() const;
    int restoreCount() const;

    static constexpr const char* plainTextFormat = "text/plain;charset=utf-8";

private:
    mutable std::mutex mutex_;
    ClipboardSnapshot::Item formats_;
    bool ownedByUs_ = false;
    bool refusesWrites_ = false;
    std::int64_t changeCount_ = 0;
    std::int64_t fetchCount_ = 0;
    int restores_ = 0;
    std::optional<std::string> primary_;
};

} // namespace Platform
