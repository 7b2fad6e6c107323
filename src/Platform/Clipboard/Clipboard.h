#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Platform {

using ClipboardBytes = std::vector<std::uint8_t>;

// A value copy of the clipboard: one entry per item, each an ordered list of (format, bytes).
// The X11 clipboard has at most one item.
struct ClipboardSnapshot {
    using Item = std::vector<std::pair<std::string, ClipboardBytes>>;
    std::vector<Item> items;
    // Why some formats are missing, empty when every format was read whole: the owner went away
    // or did not answer while it was read. The items then hold only the formats that arrived
    // whole, from the owner that was asked.
    std::string incomplete = {};
    // Incomplete while the owner is still there: it did not answer for a format it offers (or
    // for its list of formats). What is missing still lives with it, and is lost by a write.
    bool ownerSilent = false;
    friend bool operator==(const ClipboardSnapshot&, const ClipboardSnapshot&) = default;
};

// What a text put on the clipboard is to the user.
enum class ClipboardUse {
    // The user's own copy: clipboard managers keep it in their history, as any other.
    user,
    // Ours for a moment (a reading's marker, an answer on its way into a paste), never the
    // user's: it carries passingMarks, so clipboard managers leave it out of their history.
    passing,
};

// The formats password managers add to what they put on the clipboard for a moment, which
// clipboard managers read and then leave the contents out of their history: the hint KDE's and
// newer CopyQ honour, and CopyQ's own, which its older releases (as Debian's 6.4) honour.
inline const ClipboardSnapshot::Item passingMarks = {
    {"x-kde-passwordManagerHint", {'s', 'e', 'c', 'r', 'e', 't'}},
    {"application/x-copyq-hidden", {'1'}},
};

// The desktop clipboard (CLIPBOARD selection). Callable from any thread: backends hop to the
// thread that owns the clipboard and answer within a deadline (a hung owner reads as absent).
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Every format with its bytes, byte for byte under the names the owner offers them by, minus
    // the X11 meta targets. Each answer of the owner is bounded, the whole is not: an owner that
    // answers each request in time is read whole however much it holds. One that goes away or
    // stalls gives an incomplete snapshot (ownerSilent when it stalled); one replaced meanwhile
    // is read again from the new owner, never mixed with it.
    virtual ClipboardSnapshot snapshot() = 0;
    // The same with the bound on each answer given.
    virtual ClipboardSnapshot snapshotWithin(std::chrono::milliseconds bound) {
        static_cast<void>(bound);
        return snapshot();
    }
    // snapshot() on a thread of its own, for the GUI thread, which polls the answer while its
    // event loop turns with user input. Dropping the future waits for the read.
    virtual std::future<ClipboardSnapshot> snapshotInBackground() {
        std::promise<ClipboardSnapshot> read;
        read.set_value(snapshot());
        return read.get_future();
    }
    // Clears the clipboard and writes the snapshot's items back (an empty one leaves it clear),
    // over what the caller has seen on it. A change the caller could not have seen yet (another
    // program's copy an instant before) is kept: false, and nothing written.
    // ownerSeen is the ownerMark() the caller took before deciding: another program's copy
    // landing after it and before the write is kept too (absent: the owner at the call).
    virtual bool restore(const ClipboardSnapshot& snapshot, std::optional<std::uint64_t> ownerSeen) = 0;
    bool restore(const ClipboardSnapshot& snapshot) { return restore(snapshot, std::nullopt); }
    // The clipboard's owner of the moment, as an opaque mark that changes with every claim seen.
    virtual std::uint64_t ownerMark() = 0;
    // Clears the clipboard and puts plain text on it, marked with passingMarks for a passing
    // use; false when the clipboard refused.
    virtual bool setText(const std::string& text, ClipboardUse use) = 0;
    bool setText(const std::string& text) { return setText(text, ClipboardUse::user); }
    // The plain text (possibly empty); absent when the clipboard holds no text.
    virtual std::optional<std::string> text() = 0;
    virtual std::optional<ClipboardBytes> data(const std::string& format) = 0;
    // Grows by one at once for each of our own writes and for every change by another owner,
    // never for the late echo of our own write.
    virtual std::int64_t changeCount() = 0;
    // How many times another program has fetched the data we put on the clipboard.
    virtual std::int64_t fetchCount() = 0;
    // How many of those fetches came from that process, told by the top-level windows of the
    // asker's connection to the display as ownerIsProcess tells an owner. A clipboard manager or
    // any other reader is not the program a paste went to; an asker no window names counts for
    // no process.
    virtual std::int64_t fetchCountBy(std::int32_t pid) = 0;
    // Whether the program owning the clipboard now is that process, told by the top-level
    // windows of the owner's connection to the display (applications copy through the connection
    // their windows live on; this process is always told). Absent when it cannot be told: no
    // owner, no display, or an owner without a top-level window (a command-line tool, or the
    // helper process or second connection some applications copy through).
    virtual std::optional<bool> ownerIsProcess(std::int32_t pid) = 0;
    // The PRIMARY selection's text (what is selected right now anywhere); absent when none.
    virtual std::optional<std::string> primarySelectionText() = 0;
};

} // namespace Platform
