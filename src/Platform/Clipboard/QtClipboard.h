#pragma once

#include "Platform/Clipboard/Clipboard.h"

#include <QObject>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class QMimeData;

namespace Platform {

// QClipboard on the GUI thread for our own data; another program's is read over a connection to
// the display of its own, off the GUI thread, each answer bounded (selectionAnswerBound). Calls
// from other threads hop to the GUI thread for our own data and wait at most a few seconds; a
// read on the GUI thread turns its event loop (no user input) while another thread reads. Make it
// on the GUI thread after the QGuiApplication.
class QtClipboard final : public QObject, public Clipboard {
    Q_OBJECT
public:
    explicit QtClipboard(QObject* parent = nullptr);
    ~QtClipboard() override;

    ClipboardSnapshot snapshot() override;
    ClipboardSnapshot snapshotWithin(std::chrono::milliseconds bound) override;
    std::future<ClipboardSnapshot> snapshotInBackground() override;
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

    // Counts a fetch of our own data by another program (called on the GUI thread by the data we
    // hand out; our own reads do not count).
    void noteFetched();
    // The X target another program is asking for while Qt answers it; empty otherwise. GUI thread.
    std::string requestedTarget() const;

private:
    class RequestWatch;
    ClipboardSnapshot ownSnapshot();
    bool claim(const std::function<QMimeData*()>& make, const std::function<bool()>& mayClaim);
    // False when the GUI thread did not finish the work within the deadline; by default longer
    // than the X11 clipboard's own transfer time-out, so a slow owner answers first.
    bool runOnGuiThread(const std::function<void()>& work,
                        std::chrono::milliseconds deadline = std::chrono::seconds(6));

    std::atomic<std::int64_t> ownWrites_{0};
    std::atomic<std::int64_t> otherChanges_{0};
    std::atomic<std::int64_t> fetches_{0};
    std::mutex fetchesByMutex_;
    std::map<std::int32_t, std::int64_t> fetchesBy_;
    bool writing_ = false;
    bool readingOurselves_ = false;
    std::unique_ptr<RequestWatch> requestWatch_;
};

} // namespace Platform
