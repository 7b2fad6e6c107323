#include "Platform/Clipboard/FakeClipboard.h"

namespace Platform {

namespace {
ClipboardBytes bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}
} // namespace

ClipboardSnapshot FakeClipboard::snapshot() {
    std::lock_guard lock(mutex_);
    ClipboardSnapshot snapshot;
    if (!formats_.empty()) {
        snapshot.items.push_back(formats_);
    }
    return snapshot;
}

void FakeClipboard::restore(const ClipboardSnapshot& snapshot) {
    std::lock_guard lock(mutex_);
    formats_.clear();
    for (const auto& item : snapshot.items) {
        formats_.insert(formats_.end(), item.begin(), item.end());
    }
    ownedByUs_ = !formats_.empty();
    ++changeCount_;
    ++restores_;
}

bool FakeClipboard::setText(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (refusesWrites_) {
        return false;
    }
    formats_ = {{plainTextFormat, bytesOf(text)}};
    ownedByUs_ = true;
    ++changeCount_;
    return true;
}

std::optional<std::string> FakeClipboard::text() {
    std::lock_guard lock(mutex_);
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

std::optional<std::string> FakeClipboard::primarySelectionText() {
    std::lock_guard lock(mutex_);
    return primary_;
}

void FakeClipboard::writeAsOtherOwner(ClipboardSnapshot::Item formats) {
    std::lock_guard lock(mutex_);
    formats_ = std::move(formats);
    ownedByUs_ = false;
    ++changeCount_;
}

void FakeClipboard::writeTextAsOtherOwner(const std::string& text) {
    writeAsOtherOwner({{plainTextFormat, bytesOf(text)}});
}

std::optional<ClipboardBytes> FakeClipboard::fetchAsOtherProgram(const std::string& format) {
    std::lock_guard lock(mutex_);
    for (const auto& [name, bytes] : formats_) {
        if (name == format) {
            if (ownedByUs_) {
                ++fetchCount_;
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

bool FakeClipboard::ownedByUs() const {
    std::lock_guard lock(mutex_);
    return ownedByUs_;
}

int FakeClipboard::restoreCount() const {
    std::lock_guard lock(mutex_);
    return restores_;
}

} // namespace Platform
