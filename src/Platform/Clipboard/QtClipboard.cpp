#include "Platform/Clipboard/QtClipboard.h"

#include "Platform/Clipboard/X11SelectionRead.h"
#include "Platform/Clipboard/X11ServerTime.h"
#include "Platform/Clock/SystemClock.h"
#include "Platform/Threads/QueuedCall.h"
#include "Platform/Windows/X11Properties.h"
#include "Platform/Windows/X11Reply.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QSet>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace Platform {

namespace {

// Our own data read from Qt stays on the GUI thread at most this long.
constexpr auto ownReadDeadline = std::chrono::seconds(6);
// A snapshot whose owner was replaced while it was read is read once more from the new owner.
constexpr int snapshotAttempts = 2;
// A claim the X server ignored (its time older than the owner's) is made again this often.
constexpr int claimAttempts = 3;

QByteArray bytesIn(const ClipboardBytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// Data we put on the clipboard; tells us when another program fetches it. A restored snapshot
// is served byte for byte under each X target it was read from: Qt serves UTF8_STRING, STRING
// and TEXT all from its one "text/plain", so which of them is asked for is looked up in the
// request being answered.
class OwnMimeData final : public QMimeData {
public:
    OwnMimeData(QPointer<QtClipboard> owner, std::optional<ClipboardSnapshot::Item> exact)
        : owner_(std::move(owner)), exact_(std::move(exact)) {}

    const std::optional<ClipboardSnapshot::Item>& exact() const { return exact_; }

    QStringList formats() const override {
        if (!exact_) {
            return QMimeData::formats();
        }
        QStringList names;
        for (const auto& [format, bytes] : *exact_) {
            names.push_back(QString::fromStdString(format));
        }
        if (!names.contains("text/plain") && textTarget(nullptr) != nullptr) {
            names.push_back("text/plain"); // how Qt knows to offer the X text targets
        }
        return names;
    }

    bool hasFormat(const QString& format) const override { return formats().contains(format); }

protected:
    QVariant retrieveData(const QString& format, QMetaType type) const override {
        if (owner_) {
            owner_->noteFetched();
        }
        if (!exact_) {
            return QMimeData::retrieveData(format, type);
        }
        const std::string asked = owner_ ? owner_->requestedTarget() : std::string();
        if (format == "text/plain") {
            std::string name;
            if (const ClipboardBytes* text = textTarget(&name, asked)) {
                // Qt turns what it gets into Latin-1 for STRING and TEXT: handed their bytes as
                // UTF-8, it writes them back unchanged.
                return name == "STRING" || name == "TEXT" ? QString::fromLatin1(bytesIn(*text)).toUtf8()
                                                          : bytesIn(*text);
            }
        }
        if (format == "text/uri-list" && asked == "text/x-moz-url") {
            if (const ClipboardBytes* url = find("text/x-moz-url"); url != nullptr && url->size() % 2 == 0) {
                // Qt writes that target as UTF-16 from the UTF-8 it gets.
                return QString::fromUtf16(reinterpret_cast<const char16_t*>(url->data()),
                                          static_cast<qsizetype>(url->size() / 2))
                    .toUtf8();
            }
        }
        const ClipboardBytes* bytes = find(format.toStdString());
        return bytes ? QVariant(bytesIn(*bytes)) : QVariant();
    }

private:
    const ClipboardBytes* find(const std::string& name) const {
        for (const auto& [format, bytes] : *exact_) {
            if (format == name) {
                return &bytes;
            }
        }
        return nullptr;
    }

    // The text for the X target asked for when it was read, else the first UTF-8 form held.
    const ClipboardBytes* textTarget(std::string* name, const std::string& asked = {}) const {
        static const std::vector<std::string> textTargets{"UTF8_STRING", "STRING", "TEXT", "text/plain"};
        std::vector<std::string> order;
        if (std::find(textTargets.begin(), textTargets.end(), asked) != textTargets.end()) {
            order.push_back(asked);
        }
        order.insert(order.end(),
                     {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING", "TEXT"});
        for (const auto& candidate : order) {
            if (const ClipboardBytes* bytes = find(candidate)) {
                if (name != nullptr) {
                    *name = candidate;
                }
                return bytes;
            }
        }
        return nullptr;
    }

    QPointer<QtClipboard> owner_;
    const std::optional<ClipboardSnapshot::Item> exact_;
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

// The window owning CLIPBOARD as the X server sees it now; 0 when nobody owns it or there is no
// X connection (then owners cannot be told apart).
std::uint32_t clipboardOwnerWindow() {
    xcb_connection_t* connection = x11Connection();
    if (connection == nullptr) {
        return 0;
    }
    static const xcb_atom_t clipboard = internAtom(connection, "CLIPBOARD");
    XcbReply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, clipboard), nullptr));
    return reply ? reply->owner : 0;
}

// The process behind a window: the pid of a top-level window of the same client (a clipboard
// manager's hidden window or a command-line tool has none: 0).
std::int32_t processOfClient(xcb_window_t window) {
    xcb_connection_t* connection = x11Connection();
    if (connection == nullptr || window == 0) {
        return 0;
    }
    static const X11ClientProcesses processes(connection);
    const std::vector<std::int32_t> pids = processes.processesOf(window);
    return pids.empty() ? 0 : pids.front();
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

// Runs a read on a thread of its own when called on the GUI thread, whose event loop turns
// meanwhile (without user input, as in every wait of this program): this process may be the owner
// that has to answer, and a slow owner never holds up timers and painting.
template <typename Work> auto offTheGuiThread(Work work) -> decltype(work()) {
    if (!isGuiThread()) {
        return work();
    }
    auto future = std::async(std::launch::async, std::move(work));
    while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    return future.get();
}

bool hasX11() {
    return x11Connection() != nullptr;
}

} // namespace

// Notes the X target another program asks for while Qt answers it: Qt hands the request to the
// filters just before it reads our data for it, and nothing else runs in between.
class QtClipboard::RequestWatch final : public QAbstractNativeEventFilter {
public:
    explicit RequestWatch(xcb_connection_t* connection)
        : connection_(connection), clipboard_(internAtom(connection, "CLIPBOARD")) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        asked.clear();
        requestor = 0;
        if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
            const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
            if (request->selection == clipboard_) {
                asked = name(request->target);
                requestor = request->requestor;
            }
        }
        return false;
    }

    std::string asked;
    xcb_window_t requestor = 0; // the window asking, with asked

private:
    std::string name(xcb_atom_t atom) {
        if (auto known = names_.find(atom); known != names_.end()) {
            return known->second;
        }
        xcb_get_atom_name_reply_t* reply =
            xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, atom), nullptr);
        std::string text = reply ? std::string(xcb_get_atom_name_name(reply),
                                               static_cast<std::size_t>(xcb_get_atom_name_name_length(reply)))
                                 : std::string();
        std::free(reply);
        return names_[atom] = text;
    }

    xcb_connection_t* connection_;
    const xcb_atom_t clipboard_;
    std::map<xcb_atom_t, std::string> names_;
};

QtClipboard::QtClipboard(QObject* parent) : QObject(parent) {
    connect(QGuiApplication::clipboard(), &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode != QClipboard::Clipboard || writing_) {
            return; // our own write through this class, counted as it was made
        }
        // Qt signals another owner's claim, and a write of our own made without this class (a text
        // field's or the answer's own Ctrl+C): that one is ours, the user's newest copy. The echo of
        // our own claim is never signalled. Told by the server: after a claim of ours it ignored, Qt
        // still believes it owns the clipboard.
        if (ownedOnTheServer()) {
            ++ownWrites_;
        } else {
            ++otherChanges_;
        }
    });
    if (xcb_connection_t* connection = x11Connection()) {
        requestWatch_ = std::make_unique<RequestWatch>(connection);
        qGuiApp->installNativeEventFilter(requestWatch_.get());
    }
}

QtClipboard::~QtClipboard() {
    if (requestWatch_ && qGuiApp) {
        qGuiApp->removeNativeEventFilter(requestWatch_.get());
    }
}

std::string QtClipboard::requestedTarget() const {
    return requestWatch_ ? requestWatch_->asked : std::string();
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
    postToGuiThread([state, self, work] {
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

ClipboardSnapshot QtClipboard::ownSnapshot() {
    auto result = std::make_shared<ClipboardSnapshot>();
    const bool answered = runOnGuiThread(
        [this, result] {
            const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
            if (mime == nullptr) {
                return;
            }
            if (const auto* own = dynamic_cast<const OwnMimeData*>(mime); own != nullptr && own->exact()) {
                if (!own->exact()->empty()) {
                    result->items.push_back(*own->exact());
                }
                return;
            }
            readingOurselves_ = true;
            ClipboardSnapshot::Item item;
            for (const QString& format : mime->formats()) {
                if (!isMetaFormat(format)) {
                    item.emplace_back(format.toStdString(), bytesOf(mime->data(format)));
                }
            }
            readingOurselves_ = false;
            if (!item.empty()) {
                result->items.push_back(std::move(item));
            }
        },
        ownReadDeadline);
    if (!answered) {
        return ClipboardSnapshot{{}, "the clipboard did not answer in time", true};
    }
    return *result; // read by the caller only once the hop answered
}

ClipboardSnapshot QtClipboard::snapshot() {
    return snapshotWithin(selectionAnswerBound);
}

// Another program's formats are read over a connection of our own, under their X names and byte
// for byte, each answer bounded: nothing waits on the GUI thread for a slow owner, and Qt does
// not rewrite one format from another.
ClipboardSnapshot QtClipboard::snapshotWithin(std::chrono::milliseconds bound) {
    for (int attempt = 1;; ++attempt) {
        if (!hasX11() || ownedOnTheServer()) {
            return ownSnapshot();
        }
        X11SelectionRead read = offTheGuiThread([bound] { return readX11Selection("CLIPBOARD", {}, bound); });
        if (!read.ownerReplaced || attempt == snapshotAttempts) {
            return std::move(read.snapshot);
        }
    }
}

std::future<ClipboardSnapshot> QtClipboard::snapshotInBackground() {
    return std::async(std::launch::async, [this] { return snapshot(); });
}

std::uint64_t QtClipboard::ownerMark() {
    return clipboardOwnerWindow();
}

// GUI thread. Claims the clipboard with data made by make() and the X server's current time:
// Qt's last event time may be older than the owner's claim, which the server then ignores
// without an error. An ignored claim is seen (the server names another owner) and made again,
// as long as mayClaim() holds.
bool QtClipboard::claim(const std::function<QMimeData*()>& make, const std::function<bool()>& mayClaim) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    for (int attempt = 0; attempt < claimAttempts; ++attempt) {
        refreshX11ServerTime();
        if (!mayClaim()) {
            return false;
        }
        writing_ = true;
        clipboard->setMimeData(make(), QClipboard::Clipboard);
        writing_ = false;
        ++ownWrites_;
        if (!hasX11() || ownedOnTheServer()) {
            return true;
        }
    }
    // Qt takes the ignored claim for its own and will not count the other program's.
    ++otherChanges_;
    return false;
}

bool QtClipboard::restore(const ClipboardSnapshot& snapshot, std::optional<std::uint64_t> ownerMarked) {
    // The caller decided on what it had seen by now: a change Qt hears of before the claim is
    // someone else's copy, left alone.
    const std::int64_t seen = otherChanges_;
    // Qt counts another program's claim only once the GUI thread handles its event; the server's
    // owner shows it at once. A claim landing between the caller's look and this call is caught
    // by the owner the caller saw.
    const std::uint64_t ownerSeen = ownerMarked ? *ownerMarked : clipboardOwnerWindow();
    auto restored = std::make_shared<bool>(false);
    const bool answered = runOnGuiThread([this, snapshot, restored, seen, ownerSeen, ownerMarked] {
        // Asked after the server time came back, which lets Qt hear of every claim made before.
        // A caller that marked the owner has seen its claim, whether Qt had counted it or not.
        const bool marked = ownerMarked.has_value();
        auto unchanged = [&] {
            return (marked || otherChanges_ == seen) && clipboardOwnerWindow() == ownerSeen;
        };
        if (snapshot.items.empty()) {
            if (unchanged()) {
                writing_ = true;
                QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
                writing_ = false;
                ++ownWrites_;
                *restored = true;
            }
            return;
        }
        ClipboardSnapshot::Item formats;
        for (const auto& item : snapshot.items) {
            formats.insert(formats.end(), item.begin(), item.end());
        }
        const std::uint64_t ours = ownerSeen;
        bool first = true;
        *restored = claim([this, &formats] { return new OwnMimeData(QPointer<QtClipboard>(this), formats); },
                          [&] {
                              // After an ignored claim of ours the owner is still the one seen.
                              const bool may = first ? unchanged() : clipboardOwnerWindow() == ours;
                              first = false;
                              return may;
                          });
    });
    return answered && *restored;
}

bool QtClipboard::setText(const std::string& text, ClipboardUse use) {
    auto owned = std::make_shared<bool>(false);
    const bool answered = runOnGuiThread([this, text, use, owned] {
        *owned = claim(
            [this, &text, use] {
                auto* mime = new OwnMimeData(QPointer<QtClipboard>(this), std::nullopt);
                mime->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
                if (use == ClipboardUse::passing) {
                    // Offered under their own names; a snapshot of it keeps them.
                    for (const auto& [format, bytes] : passingMarks) {
                        mime->setData(QString::fromStdString(format), bytesIn(bytes));
                    }
                }
                return mime;
            },
            [] { return true; });
    });
    return answered && *owned; // read only once the hop answered
}

std::optional<std::string> QtClipboard::text() {
    if (hasX11() && !ownedOnTheServer()) {
        return offTheGuiThread([] { return readX11SelectionText("CLIPBOARD", selectionAnswerBound); });
    }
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
    if (hasX11() && !ownedOnTheServer()) {
        X11SelectionRead read = offTheGuiThread(
            [format] { return readX11Selection("CLIPBOARD", {format}, selectionAnswerBound); });
        if (read.snapshot.items.empty() || read.snapshot.items.front().empty()) {
            return std::nullopt;
        }
        return std::move(read.snapshot.items.front().front().second);
    }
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
    if (readingOurselves_) {
        return;
    }
    ++fetches_;
    if (const std::int32_t pid = requestWatch_ ? processOfClient(requestWatch_->requestor) : 0; pid != 0) {
        std::lock_guard lock(fetchesByMutex_);
        ++fetchesBy_[pid];
    }
}

std::int64_t QtClipboard::fetchCountBy(std::int32_t pid) {
    std::lock_guard lock(fetchesByMutex_);
    const auto found = fetchesBy_.find(pid);
    return found == fetchesBy_.end() ? 0 : found->second;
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
        static const X11ClientProcesses processes(connection);
        *result = processes.isProcess(owner, pid);
    });
    return answered ? *result : std::nullopt;
}

// Read over a connection of our own, bounded, like the clipboard: the owner may be slow, and it
// may be this process (a text field's selection), which answers from the GUI thread.
std::optional<std::string> QtClipboard::primarySelectionText() {
    if (!hasX11()) {
        return std::nullopt;
    }
    return offTheGuiThread([] { return readX11SelectionText("PRIMARY", selectionAnswerBound); });
}

} // namespace Platform
