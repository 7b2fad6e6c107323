#include "Platform/Clipboard/QtClipboard.h"

#include "Platform/Clipboard/X11OwnerCheck.h"
#include "Platform/Clipboard/X11ServerTime.h"
#include "Platform/Clock/SystemClock.h"
#include "Platform/Threads/QueuedCall.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QSet>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace Platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Qt's X11 clipboard waits five seconds for an owner's answer and then reads as empty: an empty
// read that took this long was never answered.
constexpr auto unansweredRead = std::chrono::milliseconds(4000);
// A snapshot whose owner was replaced while it was read is read once more from the new owner.
// Each read stops at the first unanswered format, so the whole stays within the hop deadline.
constexpr int snapshotAttempts = 2;
constexpr auto snapshotHopDeadline = std::chrono::seconds(15);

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

xcb_connection_t* x11Connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

// The window owning CLIPBOARD as the X server sees it now; 0 when nobody owns it or there is no
// X connection (then owners cannot be told apart).
std::uint32_t clipboardOwnerWindow() {
    xcb_connection_t* connection = x11Connection();
    if (connection == nullptr) {
        return 0;
    }
    static const xcb_atom_t clipboard = internAtom(connection, "CLIPBOARD");
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, clipboard), nullptr);
    const std::uint32_t owner = reply ? reply->owner : 0;
    std::free(reply);
    return owner;
}

std::vector<std::uint32_t> cardinals(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                     xcb_atom_t type) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, 65536), nullptr);
    std::vector<std::uint32_t> values;
    if (reply != nullptr && reply->format == 32 && reply->type == type) {
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

// Whether the X server shows this connection as the clipboard's owner; Qt's own belief when
// there is no X connection.
bool ownedOnTheServer() {
    xcb_connection_t* connection = x11Connection();
    if (connection == nullptr) {
        return QGuiApplication::clipboard()->ownsClipboard();
    }
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const std::uint32_t owner = clipboardOwnerWindow();
    return owner != 0 &&
           (owner & ~setup->resource_id_mask) == (setup->resource_id_base & ~setup->resource_id_mask);
}

enum class OwnerChange { none, replaced, gone };

// One read of every format from the owner of the moment. Stops at the first format its owner
// did not answer, or once the owner changed: what was read so far is all from the owner asked.
ClipboardSnapshot readSnapshotOnce(OwnerChange& change) {
    change = OwnerChange::none;
    ClipboardSnapshot snapshot;
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Qt learns that another program took the clipboard from us only from an event; until then
    // it would answer with our own, older data.
    const auto caughtUp = SteadyClock::now() + std::chrono::milliseconds(500);
    while (clipboard->ownsClipboard() && !ownedOnTheServer() && SteadyClock::now() < caughtUp) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool ours = clipboard->ownsClipboard(); // our own data, read without the X server
    const std::uint32_t owner = ours ? 0 : clipboardOwnerWindow();
    auto ownerChanged = [&] {
        if (ours) {
            return false;
        }
        const std::uint32_t now = clipboardOwnerWindow();
        if (now != owner) {
            change = now == 0 ? OwnerChange::gone : OwnerChange::replaced;
        }
        return now != owner;
    };
    auto unanswered = [](SteadyClock::time_point asked) {
        return SteadyClock::now() - asked >= unansweredRead;
    };

    const QMimeData* mime = clipboard->mimeData(QClipboard::Clipboard);
    if (mime == nullptr) {
        return snapshot;
    }
    const auto listAsked = SteadyClock::now();
    const QStringList formats = mime->formats();
    if (ownerChanged()) {
        snapshot.incomplete = "the owner changed while its formats were listed";
        return snapshot;
    }
    if (formats.isEmpty()) {
        if (owner != 0 && unanswered(listAsked)) {
            snapshot.incomplete = "the owner did not list its formats";
            snapshot.ownerSilent = true;
        }
        return snapshot;
    }
    ClipboardSnapshot::Item item;
    for (const QString& format : formats) {
        if (isMetaFormat(format)) {
            continue;
        }
        const auto asked = SteadyClock::now();
        const QByteArray bytes = mime->data(format);
        if (ownerChanged()) {
            // Whole when the owner answered before it left; a replacement's bytes are not kept.
            if (change == OwnerChange::gone && !bytes.isEmpty()) {
                item.emplace_back(format.toStdString(), bytesOf(bytes));
            }
            snapshot.incomplete =
                std::string(change == OwnerChange::gone ? "the owner went away"
                                                        : "another owner took the clipboard") +
                " while " + format.toStdString() + " was read";
            break;
        }
        if (bytes.isEmpty() && unanswered(asked)) {
            snapshot.incomplete = "the owner did not answer for " + format.toStdString();
            snapshot.ownerSilent = true;
            break;
        }
        item.emplace_back(format.toStdString(), bytesOf(bytes));
    }
    if (!item.empty()) {
        snapshot.items.push_back(std::move(item));
    }
    return snapshot;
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

bool QtClipboard::runOnGuiThread(const std::function<void()>& work, std::chrono::milliseconds deadline) {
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
    queueCall(this, [state, self, work] {
        if (self) {
            work();
        }
        std::lock_guard lock(state->mutex);
        state->finished = true;
        state->done.notify_all();
    });
    std::unique_lock lock(state->mutex);
    return state->done.wait_for(lock, deadline, [&] { return state->finished; });
}

ClipboardSnapshot QtClipboard::snapshot() {
    auto result = std::make_shared<ClipboardSnapshot>();
    const bool answered = runOnGuiThread(
        [this, result] {
            readingOurselves_ = true;
            ClipboardSnapshot snapshot;
            for (int attempt = 1;; ++attempt) {
                OwnerChange change = OwnerChange::none;
                snapshot = readSnapshotOnce(change);
                if (change != OwnerChange::replaced || attempt == snapshotAttempts) {
                    break;
                }
                // Qt lists the formats of the owner it last heard of, and it hears of the new one
                // only from an event: let it.
                const std::int64_t changesSeen = otherChanges_;
                const auto deadline = SteadyClock::now() + std::chrono::milliseconds(500);
                while (otherChanges_ == changesSeen && SteadyClock::now() < deadline) {
                    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            readingOurselves_ = false;
            *result = std::move(snapshot); // read by the caller only once the hop answered
        },
        snapshotHopDeadline);
    if (!answered) {
        // The GUI thread is still waiting for the owner.
        return ClipboardSnapshot{{}, "the clipboard did not answer in time", true};
    }
    return *result;
}

ClipboardSnapshot QtClipboard::snapshotWithin(std::chrono::milliseconds bound) {
    if (!isGuiThread() && x11Connection() != nullptr && !ownedOnTheServer()) {
        if (auto tooSlow = clipboardOwnerTooSlow(bound)) {
            return ClipboardSnapshot{{}, *tooSlow, true};
        }
    }
    return snapshot();
}

std::uint64_t QtClipboard::ownerMark() {
    return clipboardOwnerWindow();
}

bool QtClipboard::restore(const ClipboardSnapshot& snapshot, std::optional<std::uint64_t> ownerMarked) {
    // The caller decided on what it had seen by now: a change Qt hears of before the hop runs
    // is someone else's copy, left alone.
    const std::int64_t seen = changeCount();
    // Qt counts another program's claim only once the GUI thread handles its event, which may come
    // after this hop; the server's owner shows the claim at once. A claim landing between the
    // caller's look and this call is caught by the owner the caller saw.
    const std::uint64_t ownerSeen = ownerMarked ? *ownerMarked : clipboardOwnerWindow();
    auto restored = std::make_shared<bool>(false);
    const bool answered = runOnGuiThread([this, snapshot, restored, seen, ownerSeen] {
        if (changeCount() != seen || clipboardOwnerWindow() != ownerSeen) {
            return;
        }
        // Claimed with the time of the last event Qt handled, never a fresh one: that is no
        // older than any change counted, and the X server ignores the claim when another program
        // took the clipboard after it, in the moment Qt has not heard of yet.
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
        *restored = snapshot.items.empty() || x11Connection() == nullptr || ownedOnTheServer();
        if (!*restored) {
            // Qt takes the ignored claim for its own and will not count the other program's.
            ++otherChanges_;
        }
    });
    return answered && *restored;
}

bool QtClipboard::setText(const std::string& text) {
    auto owned = std::make_shared<bool>(false);
    const bool answered = runOnGuiThread([this, text, owned] {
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
    return answered && *owned; // read only once the hop answered
}

std::optional<std::string> QtClipboard::text() {
    auto result = std::make_shared<std::optional<std::string>>();
    const bool answered = runOnGuiThread([this, result] {
        readingOurselves_ = true;
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
        if (mime != nullptr && mime->hasText()) {
            *result = mime->text().toStdString();
        }
        readingOurselves_ = false;
    });
    return answered ? *result : std::nullopt;
}

std::optional<ClipboardBytes> QtClipboard::data(const std::string& format) {
    auto result = std::make_shared<std::optional<ClipboardBytes>>();
    const bool answered = runOnGuiThread([this, result, format] {
        readingOurselves_ = true;
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
        const QString name = QString::fromStdString(format);
        if (mime != nullptr && mime->hasFormat(name)) {
            *result = bytesOf(mime->data(name));
        }
        readingOurselves_ = false;
    });
    return answered ? *result : std::nullopt;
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

std::optional<bool> QtClipboard::ownerIsProcess(std::int32_t pid) {
    auto result = std::make_shared<std::optional<bool>>();
    const bool answered = runOnGuiThread([result, pid] {
        // The X server's view, not Qt's: Qt learns that it lost the clipboard only from an event.
        xcb_connection_t* connection = x11Connection();
        const std::uint32_t owner = clipboardOwnerWindow();
        if (connection == nullptr || owner == 0) {
            return;
        }
        // Every window an X client makes carries the client's resource base in its high bits.
        const xcb_setup_t* setup = xcb_get_setup(connection);
        const std::uint32_t clientBits = ~setup->resource_id_mask;
        // This process writes the clipboard only through Qt's connection.
        const bool ours = (owner & clientBits) == (setup->resource_id_base & clientBits);
        if (ours || pid == static_cast<std::int32_t>(getpid())) {
            *result = ours == (pid == static_cast<std::int32_t>(getpid()));
            return;
        }
        static const xcb_atom_t clientList = internAtom(connection, "_NET_CLIENT_LIST");
        static const xcb_atom_t wmPid = internAtom(connection, "_NET_WM_PID");
        const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
        // Only an owner with a top-level window of its own is told apart; one without (a
        // command-line tool, or the helper process or second connection some applications copy
        // through) stays unknown.
        for (std::uint32_t window : cardinals(connection, root, clientList, XCB_ATOM_WINDOW)) {
            if ((window & clientBits) != (owner & clientBits)) {
                continue;
            }
            const auto pids = cardinals(connection, window, wmPid, XCB_ATOM_CARDINAL);
            if (!pids.empty()) {
                *result = static_cast<std::int32_t>(pids.front()) == pid;
                if (*result) {
                    return;
                }
            }
        }
    });
    return answered ? *result : std::nullopt;
}

std::optional<std::string> QtClipboard::primarySelectionText() {
    auto result = std::make_shared<std::optional<std::string>>();
    const bool answered = runOnGuiThread([result] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard->supportsSelection()) {
            return;
        }
        const QMimeData* mime = clipboard->mimeData(QClipboard::Selection);
        if (mime != nullptr && mime->hasText()) {
            *result = mime->text().toStdString();
        }
    });
    return answered ? *result : std::nullopt;
}

} // namespace Platform
