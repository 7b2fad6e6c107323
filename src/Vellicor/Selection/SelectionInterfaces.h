#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace Platform {
class AccessibleElement;
}

namespace Vellicor {

// A range in an element's text, in UTF-16 code units (QString positions).
struct TextRange {
    std::int64_t location = 0;
    std::int64_t length = 0;
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

// One detected selection, passed by value between threads.
struct SelectionContext {
    // The accessible element holding the text; absent when the text came from a synthetic copy.
    std::shared_ptr<const Platform::AccessibleElement> element;
    std::string selectedText;               // UTF-8; empty for a bare insertion point
    std::optional<TextRange> selectedRange; // absent for a clipboard result
    std::int32_t pid = 0;
    // The selection covers several cells of a word processor's table. Its paste puts the text
    // after each cell's own and leaves them all, so such a selection is read but never written.
    bool acrossTableCells = false;
};

struct SelectionResult {
    std::optional<SelectionContext> context;
    bool needsPermission = false; // then context is absent
    // The target shows a selection that could not be read, whole or at all: one that goes on beyond the
    // element holding it, a read with a sign against it and no witness, or a target that did not
    // answer while it holds PRIMARY. context is absent, so nothing is written over a part of it
    // and the instruction is not sent as if nothing were selected.
    bool selectionUnread = false;
    // No selection, and the copy was not tried: the clipboard's owner did not hand over all it
    // holds in time, and a copy over it would have lost the rest.
    bool clipboardLeftAlone = false;
};

// Reads the frontmost application's selected text. Calls are synchronous and may block for
// about a second (accessibility queries, a synthetic copy with polling): call them from worker
// threads only. A fresh reader is made for every detection. The stop token ends a synthetic
// copy early with no context.
class SelectionReading {
public:
    virtual ~SelectionReading() = default;
    virtual SelectionResult fetchSelection(std::optional<std::int32_t> targetPid, bool allowClipboardFallback,
                                           std::optional<std::int32_t> restorePid,
                                           std::optional<std::string> traceID, bool allowInsertionContext,
                                           std::stop_token stopToken) = 0;
    virtual SelectionResult fetchSelectionViaClipboardOnly(std::int32_t targetPid,
                                                           std::optional<std::int32_t> restorePid,
                                                           std::optional<std::string> traceID,
                                                           std::stop_token stopToken) = 0;
    // The X server time of the user's press that asked for this reading (a global shortcut), set
    // before it starts; 0 for none. A copy the user pressed in the target just before it is the
    // user's own, however late the reading starts.
    virtual void setUserPressTime(std::uint32_t serverTime) { static_cast<void>(serverTime); }
};

// Writes an answer over a selection. Called on the main thread, one write at a time: the write
// runs off it, and done comes back on the main thread once, with true when the text was written
// through accessibility or the target took the paste (a fake may call it before the call returns).
// A stop asked before the paste key goes out or the accessibility write begins ends the write with
// nothing written; a paste whose key went out runs to its end.
class SelectionReplacing {
public:
    using Done = std::function<void(bool written)>;
    virtual ~SelectionReplacing() = default;
    virtual void replaceSelection(const SelectionContext& context, const std::string& text,
                                  std::stop_token stop, Done done) = 0;
};

// Whether a process is a web browser, a browser's web-app shim or built on an embedded browser
// engine. Cheap enough for the main thread at every panel opening.
class TargetAppClassifying {
public:
    virtual ~TargetAppClassifying() = default;
    virtual bool isBrowserLikeHostProcess(std::int32_t pid) const = 0;
    // Whether a process is a terminal emulator, whose selection is read through PRIMARY or its
    // own copy keys (it has no accessibility, or none worth waiting for).
    virtual bool isTerminalHostProcess(std::int32_t pid) const = 0;
    // Whether either of the above holds: the process's selection is read by a copy.
    virtual bool isReadByCopyHostProcess(std::int32_t pid) const {
        return isBrowserLikeHostProcess(pid) || isTerminalHostProcess(pid);
    }
};

} // namespace Vellicor
