#include "Platform/Clipboard/QtClipboard.h"

#include "Platform/Clipboard/X11ServerTime.h"
#include "Platform/Clock/SystemClock.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QSet>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace Platform {

namespace {

// Longer than the X11 clipboard's own transfer time-out, so a slow owner answers first.
constexpr auto hopDeadline = std::chrono::seconds(6);

// Data we put on the clipboard; tells us when another program fetches it.
class ObservedMimeData final : public QMimeData {
public:
    explicit ObservedMimeData(QPointer<QtClipboard> owner) : owner_(std::move(owner)) {}

protected:
    QVariant retrieveData(const QString& format, QMetaType type) const override {
        if (owner_) {
            owner_->noteFetched();
        }
        return QMimeData::retrieveData(format, type);
    }

private:
    QPointer<QtClipboard> owner_;
};

bool isMetaFormat(const QString& format) {
    static const QSet<QString> meta{"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS",
                                    "application/x-qt-image"};
    return meta.contains(format);
}

ClipboardBytes bytesOf(const QByteArray& data) {
    return {data.begin(), data.end()};
}

} // namespace

QtClipboard::QtClipboard(QObject* parent) : QObject(parent) {
    connect(QGuiApplication::clipboard(), &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        // While we own the clipboard no other owner exists: such a signal is the echo of our own
        // write, already counted.
        if (mode == QClipboard::Clipboard && !writing_ && !QGuiApplication::clipboard()->ownsClipboard()) {
            ++otherChanges_;
        }
    });
}

bool QtClipboard::runOnGuiThread(const std::function<void()>& work) {
    if (isGuiThread()) {
        work();
        return true;
    }
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    auto state = std::make_shared<State>();
    QPointer<QtClipboard> self(this);
    QMetaObject::invokeMethod(
        this,
        [state, self, work] {
            if (self) {
                work();
            }
            std::lock_guard lock(state->mutex);
            state->finished = true;
            state->done.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(state->mutex);
    return state->done.wait_for(lock, hopDeadline, [&] { return state->finished; });
}

ClipboardSnapshot QtClipboard::snapshot() {
    auto result = std::make_shared<ClipboardSnapshot>();
    runOnGuiThread([this, result] {
        readingOurselves_ = true;
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
        if (mime != nullptr) {
            const QStringList formats = mime->formats();
            if (!formats.isEmpty()) {
                ClipboardSnapshot::Item item;
                for (const QString& format : formats) {
                    if (!isMetaFormat(format)) {
                        item.emplace_back(format.toStdString(), bytesOf(mime->data(format)));
                    }
                }
                result->items.push_back(std::move(item));
            }
        }
        readingOurselves_ = false;
    });
    return *result;
}

void QtClipboard::restore(const ClipboardSnapshot& snapshot) {
    runOnGuiThread([this, snapshot] {
        refreshX11ServerTime();
        writing_ = true;
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (snapshot.items.empty()) {
            clipboard->clear(QClipboard::Clipboard);
        } else {
            auto* mime = new ObservedMimeData(QPointer<QtClipboard>(this));
            for (const auto& item : snapshot.items) {
                for (const auto& [format, bytes] : item) {
                    mime->setData(QString::fromStdString(format),
                                  QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<qsizetype>(bytes.size())));
                }
            }
            clipboard->setMimeData(mime, QClipboard::Clipboard);
        }
        writing_ = false;
        ++ownWrites_;
    });
}

bool QtClipboard::setText(const std::string& text) {
    auto owned = std::make_shared<bool>(false);
    runOnGuiThread([this, text, owned] {
        refreshX11ServerTime();
        writing_ = true;
        auto* mime = new ObservedMimeData(QPointer<QtClipboard>(this));
        mime->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->setMimeData(mime, QClipboard::Clipboard);
        writing_ = false;
        ++ownWrites_;
        *owned = clipboard->ownsClipboard() || !clipboard->supportsSelection();
    });
    return *owned;
}

std::optional<std::string> QtClipboard::text() {
    auto result = std::make_shared<std::optional<std::string>>();
    runOnGuiThread([this, result] {
        readingOurselves_ = true;
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
        if (mime != nullptr && mime->hasText()) {
            *result = mime->text().toStdString();
        }
        readingOurselves_ = false;
    });
    return *result;
}

std::optional<ClipboardBytes> QtClipboard::data(const std::string& format) {
    auto result = std::make_shared<std::optional<ClipboardBytes>>();
    runOnGuiThread([this, result, format] {
        readingOurselves_ = true;
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
        const QString name = QString::fromStdString(format);
        if (mime != nullptr && mime->hasFormat(name)) {
            *result = bytesOf(mime->data(name));
        }
        readingOurselves_ = false;
    });
    return *result;
}

std::int64_t QtClipboard::changeCount() {
    return ownWrites_ + otherChanges_;
}

std::int64_t QtClipboard::fetchCount() {
    return fetches_;
}

void QtClipboard::noteFetched() {
    if (!readingOurselves_) {
        ++fetches_;
    }
}

std::optional<std::string> QtClipboard::primarySelectionText() {
    auto result = std::make_shared<std::optional<std::string>>();
    runOnGuiThread([result] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard->supportsSelection()) {
            return;
        }
        const QMimeData* mime = clipboard->mimeData(QClipboard::Selection);
        if (mime != nullptr && mime->hasText()) {
            *result = mime->text().toStdString();
        }
    });
    return *result;
}

} // namespace Platform
