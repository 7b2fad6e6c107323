#pragma once

#include "Platform/Clipboard/Clipboard.h"

#include <QObject>
#include <atomic>
#include <chrono>
#include <functional>

namespace Platform {

// QClipboard on the GUI thread. Calls from other threads hop there and wait at most a few
// seconds. Make it on the GUI thread after the QGuiApplication.
class QtClipboard final : public QObject, public Clipboard {
    Q_OBJECT
public:
    explicit QtClipboard(QObject* parent = nullptr);

    ClipboardSnapshot snapshot() override;
    // Off the GUI thread, another program's formats are first asked for over a connection of
    // its own: the GUI thread, which Qt's read would hold up to five seconds a format, is not
    // held up by an owner too slow for the bound.
    ClipboardSnapshot snapshotWithin(std::chrono::milliseconds bound) override;
    using Clipboard::restore;
    bool restore(const ClipboardSnapshot& snapshot, std::optional<std::uint64_t> ownerSeen) override;
    std::uint64_t ownerMark() override;
    bool setText(const std::string& text) override;
    std::optional<std::string> text() override;
    std::optional<ClipboardBytes> data(const std::string& format) override;
    std::int64_t changeCount() override;
    std::int64_t fetchCount() override;
    std::optional<bool> ownerIsProcess(std::int32_t pid) override;
    std::optional<std::string> primarySelectionText() override;

    // Counts a fetch of our own data by another program (called on the GUI thread by the data we
    // hand out; our own reads do not count).
    void noteFetched();

private:
    // False when the GUI thread did not finish the work within the deadline; by default longer
    // than the X11 clipboard's own transfer time-out, so a slow owner answers first.
    bool runOnGuiThread(const std::function<void()>& work,
                        std::chrono::milliseconds deadline = std::chrono::seconds(6));

    std::atomic<std::int64_t> ownWrites_{0};
    std::atomic<std::int64_t> otherChanges_{0};
    std::atomic<std::int64_t> fetches_{0};
    bool writing_ = false;
    bool readingOurselves_ = false;
};

} // namespace Platform
