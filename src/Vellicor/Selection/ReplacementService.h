#pragma once

#include "DezodiduvOdar/AILogger.h"
#include "Vellicor/Selection/LatePaste.h"
#include "Vellicor/Selection/SelectionInterfaces.h"
#include "Vellicor/Selection/SelectionPlatform.h"
#include "Vellicor/Threads/WorkerThreads.h"

#include <chrono>
#include <memory>
#include <stop_token>

namespace Vellicor {

// The text written over a selection: the answer, with the selection's own leading and trailing
// white space (a line break, an indent) where the trimmed answer has none at that end, so a line
// selected with its break does not join the next one.
std::string keepingSelectionEdges(const std::string& selected, const std::string& answer);

// Writes an answer over the user's selection: through the accessibility interface (a splice of
// the element's value, then its selected text), or by a synthetic paste. Browser-like hosts are
// pasted into, and so is a selection an accessibility write would replace in two undo steps.
// Either way the caret ends right after the answer, nothing selected. A write counts only where
// the target's text shows it: a paste once the target asked for the answer and its text, where
// accessibility reads it, holds the answer; one it never asked for is not written (false). No
// paste goes over a selection other than the one read, nor over a clipboard that could not be
// read whole (the accessibility write over the verified range is the only road then). Made on the
// GUI thread; a write runs on a worker thread of its own, so the GUI thread, which hands the
// pasted answer to the target, keeps taking the user's input meanwhile.
class ReplacementService final : public SelectionReplacing {
public:
    // pasteHold: serves a paste its target takes late (none: the hand-back's restore serves
    // everyone the user's clipboard, the late target too).
    ReplacementService(SelectionPlatform platform, const TargetAppClassifying& classifier,
                       DezodiduvOdar::AILogger& logger, PasteRestoreTiming timing = PasteRestoreTiming(),
                       Platform::PasteHold* pasteHold = nullptr);
    // Waits for a write still running: it uses this service to its end.
    ~ReplacementService() override;

    // GUI thread. Ends an earlier paste's hold (a new write is a new act) and writes on a worker.
    void replaceSelection(const SelectionContext& context, const std::string& text, std::stop_token stop,
                          Done done) override;
    // The same write, blocking, on the GUI thread (its waits turn the event loop without the
    // user's input): for the tests of the roads.
    bool replaceSelection(const SelectionContext& context, const std::string& text,
                          std::stop_token stop = {});
    // Waits at most timeout for the writes started to end, turning the GUI thread's event loop
    // meanwhile (a write hands its answer and the clipboard over there). False when one still runs.
    bool waitForWrites(std::chrono::milliseconds timeout);
    // Ends a late paste's hold (at quit, before the clipboard is handed on). GUI thread.
    void finish();

private:
    enum class AccessibilityWrite {
        written,
        notWritten,  // the text is as it was: the next road may try
        leftChanged, // a write changed the text and it could not be put back: no road may try
    };
    // What a paste came to.
    enum class Paste {
        written,           // the target took it and its text shows the answer (or can't be read)
        notShown,          // the target asked for it, but its text does not show the answer
        notTaken,          // the key went out and the target never asked: no other road may try
        withheld,          // no key went out, the clipboard is as it was: another road may try
        clipboardNotWhole, // the user's clipboard could not be read whole: nothing was touched
        selectionMoved,    // the target's selection is not the one read: nothing may be written
        stopped,           // asked to stop before the key went out: nothing was touched or is left
    };
    // The write itself, on the calling thread.
    bool write(const SelectionContext& context, const std::string& answer, std::stop_token stop);
    // Whether the running write was asked to stop; said in the log once.
    bool stopped();
    bool pastesOverTheSelection(const SelectionContext& context);
    // Whether the element's selection is the one read: its text and range, where it tells them.
    bool stillSelected(const SelectionContext& context);
    Paste paste(const SelectionContext& context, const std::string& text);
    // Whether the element's text (none: nothing to read) shows the answer written over selected.
    bool shownInText(const Platform::AccessibleElement* element, const std::string& selected,
                     const std::optional<std::string>& before, const std::string& text);
    Platform::AccessibleElementRef browserFocus(std::int32_t pid);
    bool takesNoText(const Platform::AccessibleElement& element);
    Platform::ClipboardSnapshot userClipboard();
    AccessibilityWrite writeThroughAccessibility(const SelectionContext& context, const std::string& text);
    // nothingSelected: a caret was read and no copy came, so nothing is selected still.
    enum class CopyCheck { same, moved, untold, nothingSelected };
    // ownerSeen: the clipboard's owner once the check looked (the target's copy, or our answer).
    CopyCheck copyShowsTheRead(const SelectionContext& context, std::int32_t target,
                               std::vector<LateCopyGuard::Target>& owed,
                               std::optional<std::uint64_t>& ownerSeen);
    bool undoWrite(const Platform::AccessibleElement& element, const std::string& before,
                   std::optional<TextRange> selection);
    // Puts the caret at the UTF-16 offset with nothing selected; logs when the target refuses.
    void placeCaret(const Platform::AccessibleElement& element, std::optional<std::int64_t> offset);
    bool keyboardElsewhere(std::int32_t targetPid);
    // checked: the selection read, weighed against the target's right before the key (by its
    // element where there is one, by a copy in a browser; none: nothing to weigh it by).
    Paste pasteViaCommandV(const std::string& text, std::int32_t targetPid, const SelectionContext* checked);
    bool pasteTaken(const std::atomic<LateCopyGuard::PasteFate>& fate);
    void pause(double seconds) { platform_.clock.pause(seconds); }

    SelectionPlatform platform_;
    const TargetAppClassifying& classifier_;
    DezodiduvOdar::AILogger& logger_;
    PasteRestoreTiming timing_;
    std::unique_ptr<LatePaste> latePaste_;
    // The running write's, read by its thread alone (one write at a time).
    std::stop_token stop_;
    bool toldStopped_ = false;
    WorkerThreads writers_;
};

} // namespace Vellicor
