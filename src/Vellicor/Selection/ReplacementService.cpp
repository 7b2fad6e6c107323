#include "Vellicor/Selection/ReplacementService.h"

#include "DezodiduvOdar/TextUtilities.h"
#include "Platform/Clock/SystemClock.h"
#include "Platform/Threads/QueuedCall.h"
#include "Vellicor/Selection/ComparableText.h"
#include "Vellicor/Selection/TerminalHosts.h"

#include <QCoreApplication>
#include <QString>
#include <exception>
#include <utility>

namespace Vellicor {

using Platform::AccessibilityError;
using Platform::AccessibleAttribute;
using Platform::AccessibleTextRange;

namespace {

constexpr const char* caretNotPlaced = "Replacement written; the caret could not be placed.";
constexpr const char* stoppedBeforeWriting =
    "Replacement: stopped before anything was written (the panel closed or the application quits).";
constexpr const char* withheldFromTerminal =
    "Replacement: paste withheld; the terminal has no paste key that is safe to send.";
constexpr double activationTimeout = 0.45;
constexpr double settleAfterActivation = 0.06;
constexpr double pauseWithoutTarget = 0.08;
constexpr double pollInterval = 0.02;
// How long the target's text may take to show a paste it asked for (a browser updates what
// accessibility reads a moment after it inserts).
constexpr double readBackTimeout = 1.5;
constexpr double readBackInterval = 0.05;
// The user's clipboard is read whole within this, or no paste is made over it.
constexpr auto clipboardBound = std::chrono::milliseconds(2000);

const Platform::KeyChord ctrlV{true, false, false, "v"};
const Platform::KeyChord ctrlC{true, false, false, "c"};
// How long a browser's copy of its selection, asked for right before the paste, may take.
constexpr double copyCheckTimeout = 1.5;
// Where a caret was read, how long a copy is waited for before nothing counts as selected: a
// browser copies nothing then. A copy later than this came before the paste key all the same
// (the target takes keys in order), so the paste puts the target's own copy over its selection,
// the text stays as it was and the write is told not written.
constexpr double caretCopyWait = 0.3;

// The value with the UTF-16 range replaced, or absent when the range does not fit.
std::optional<std::string> splicedValue(const std::string& value, const TextRange& range,
                                        const std::string& text) {
    QString string = QString::fromStdString(value);
    if (range.location < 0 || range.length < 0 || range.location + range.length > string.size()) {
        return std::nullopt;
    }
    string.replace(static_cast<qsizetype>(range.location), static_cast<qsizetype>(range.length),
                   QString::fromStdString(text));
    return string.toStdString();
}

std::int64_t utf16Length(const std::string& text) {
    return QString::fromStdString(text).size();
}

// Puts the user's clipboard back over the staged answer when a paste is left by a throw before
// its hand-back took the clipboard over.
class UsersClipboardOnThrow {
public:
    UsersClipboardOnThrow(Platform::Clipboard& clipboard, const Platform::ClipboardSnapshot& user)
        : clipboard_(clipboard), user_(user) {}
    UsersClipboardOnThrow(const UsersClipboardOnThrow&) = delete;
    UsersClipboardOnThrow& operator=(const UsersClipboardOnThrow&) = delete;
    ~UsersClipboardOnThrow() {
        if (std::uncaught_exceptions() > exceptions_) {
            try {
                clipboard_.restore(user_);
            } catch (...) {
                // unwinding already: the first error is the one told
            }
        }
    }

private:
    Platform::Clipboard& clipboard_;
    const Platform::ClipboardSnapshot& user_;
    const int exceptions_ = std::uncaught_exceptions();
};

// The text of the value within the UTF-16 range, or absent when the range does not fit.
std::optional<std::string> textAt(const std::string& value, const TextRange& range) {
    const QString string = QString::fromStdString(value);
    if (range.location < 0 || range.length < 0 || range.location + range.length > string.size()) {
        return std::nullopt;
    }
    return string.mid(static_cast<qsizetype>(range.location), static_cast<qsizetype>(range.length))
        .toStdString();
}

} // namespace

std::string keepingSelectionEdges(const std::string& selected, const std::string& answer) {
    const std::string_view inner = DezodiduvOdar::trimmedWhitespace(selected);
    if (answer.empty() || inner.empty() || !DezodiduvOdar::isValidUtf8(selected)) {
        return answer;
    }
    const auto leadingLength = static_cast<std::size_t>(inner.data() - selected.data());
    const std::string_view leading(selected.data(), leadingLength);
    const std::string_view trailing(inner.data() + inner.size(),
                                    selected.size() - leadingLength - inner.size());
    const std::string_view answerInner = DezodiduvOdar::trimmedWhitespace(answer);
    const bool answerHasLeading = answerInner.data() != answer.data();
    const bool answerHasTrailing = answerInner.data() + answerInner.size() != answer.data() + answer.size();
    std::string written;
    written.reserve(leading.size() + answer.size() + trailing.size());
    if (!answerHasLeading) {
        written.append(leading);
    }
    written.append(answer);
    if (!answerHasTrailing) {
        written.append(trailing);
    }
    return written;
}

ReplacementService::ReplacementService(SelectionPlatform platform, const TargetAppClassifying& classifier,
                                       DezodiduvOdar::AILogger& logger, PasteRestoreTiming timing,
                                       Platform::PasteHold* pasteHold)
    : platform_(platform), classifier_(classifier), logger_(logger), timing_(timing),
      latePaste_(pasteHold ? std::make_unique<LatePaste>(platform_, logger_, *pasteHold) : nullptr) {}

ReplacementService::~ReplacementService() {
    waitForWrites(std::chrono::seconds(30));
}

void ReplacementService::finish() {
    if (latePaste_) {
        latePaste_->finish();
    }
}

void ReplacementService::replaceSelection(const SelectionContext& context, const std::string& text,
                                          std::stop_token stop, Done done) {
    finish(); // an earlier paste's late target has had its time: this is a new act
    auto report = [done = std::move(done)](bool written) {
        Platform::postToGuiThread([done, written] { done(written); });
    };
    const bool started = writers_.start("vellicor-write", [this, context, text, stop, report] {
        bool written = false;
        try {
            written = write(context, text, stop);
        } catch (const std::exception& error) {
            logger_.error(std::string("Replacement failed: ") + error.what());
        } catch (...) {
            // Whatever a platform layer throws, the panel hears of the write once.
            logger_.error("Replacement failed: an unknown error.");
        }
        report(written);
    });
    if (!started) {
        logger_.error("Replacement: no thread could be started for the write.");
        report(false);
    }
}

bool ReplacementService::replaceSelection(const SelectionContext& context, const std::string& text,
                                          std::stop_token stop) {
    finish();
    return write(context, text, std::move(stop));
}

bool ReplacementService::waitForWrites(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!writers_.waitUntilIdle(std::chrono::milliseconds(2))) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        if (Platform::isGuiThread()) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
    }
    return true;
}

bool ReplacementService::stopped() {
    if (!stop_.stop_requested()) {
        return false;
    }
    if (!std::exchange(toldStopped_, true)) {
        logger_.info(stoppedBeforeWriting);
    }
    return true;
}

bool ReplacementService::write(const SelectionContext& context, const std::string& answer,
                               std::stop_token stop) {
    stop_ = std::move(stop);
    toldStopped_ = false;
    logger_.info("Replacement target " + appDescriptor(platform_.processes, context.pid));
    if (context.acrossTableCells) {
        logger_.info("Replacement: the selection spans table cells; nothing written.");
        return false;
    }
    if (stopped()) {
        return false;
    }
    const std::string text = keepingSelectionEdges(context.selectedText, answer);
    const bool browser = classifier_.isBrowserLikeHostProcess(context.pid);
    const bool pasteFirst = browser || !context.element || pastesOverTheSelection(context);
    if (pasteFirst) {
        if (browser) {
            logger_.info("Replacement: using paste fallback for browser/editor host process.");
        } else if (context.element) {
            logger_.info("Replacement: pasting over the selection, one undo step.");
        }
        const Paste pasted = paste(context, text);
        if (pasted == Paste::written) {
            return true;
        }
        // A paste the target may still take, or one it took without the text showing it, leaves
        // no road to another write; nor does a browser's, as before.
        if (!context.element || (pasted != Paste::withheld && pasted != Paste::clipboardNotWhole) ||
            (browser && pasted == Paste::withheld)) {
            return false;
        }
        if (pasted == Paste::clipboardNotWhole && !(context.selectedRange && stillSelected(context))) {
            logger_.info("Replacement: no paste over a clipboard not read whole, and the selection's range "
                         "is not verified for a write; nothing written.");
            return false;
        }
    }
    if (stopped()) {
        return false;
    }
    switch (writeThroughAccessibility(context, text)) {
    case AccessibilityWrite::written:
        return true;
    case AccessibilityWrite::notWritten:
        break;
    case AccessibilityWrite::leftChanged:
        return false;
    }
    if (pasteFirst || stopped()) {
        return false;
    }
    logger_.info("Replacement: AX update failed, falling back to paste.");
    return paste(context, text) == Paste::written;
}

// A selection whose accessibility write would be a deletion and an insertion, two steps for the
// user's Ctrl+Z, is pasted over instead: a paste is one. Only while the element's selection still
// reads as it was read, so the paste replaces exactly the text the answer is for; otherwise the
// accessibility write, which checks the text it replaces, is the road.
bool ReplacementService::pastesOverTheSelection(const SelectionContext& context) {
    auto& ax = platform_.accessibility;
    if (context.selectedText.empty() || ax.writesSelectionInOneUndoStep(*context.element)) {
        return false;
    }
    return axCopyAttribute<std::string>(ax, *context.element, AccessibleAttribute::selectedText) ==
           context.selectedText;
}

// The write replaces what was read, never more: a selection the target has moved since (a page
// script's select() that widened it to the whole field, a find) is not the one the answer is for.
bool ReplacementService::stillSelected(const SelectionContext& context) {
    auto& ax = platform_.accessibility;
    const auto& element = *context.element;
    if (auto text = axCopyAttribute<std::string>(ax, element, AccessibleAttribute::selectedText);
        text && comparable(*text) != comparable(context.selectedText)) {
        return false;
    }
    if (context.selectedRange) {
        auto range =
            axCopyAttribute<AccessibleTextRange>(ax, element, AccessibleAttribute::selectedTextRange);
        if (range && (range->location != context.selectedRange->location ||
                      range->length != context.selectedRange->length)) {
            return false;
        }
    }
    return true;
}

ReplacementService::Paste ReplacementService::paste(const SelectionContext& context,
                                                    const std::string& text) {
    if (stopped()) {
        return Paste::stopped;
    }
    std::optional<std::string> before;
    Platform::AccessibleElementRef readBack = context.element;
    if (!context.element && classifier_.isBrowserLikeHostProcess(context.pid)) {
        // Read by a copy: where accessibility tells the page's focus, it is where the paste goes.
        readBack = browserFocus(context.pid);
        if (readBack && takesNoText(*readBack)) {
            logger_.info("Replacement: the page's focus can't be edited; nothing written.");
            return Paste::withheld;
        }
    }
    if (readBack) {
        before = axCopyAttribute<std::string>(platform_.accessibility, *readBack, AccessibleAttribute::value);
    }
    const Paste pasted = pasteViaCommandV(text, context.pid, &context);
    if (pasted != Paste::written || shownInText(readBack.get(), context.selectedText, before, text)) {
        return pasted;
    }
    return Paste::notShown;
}

Platform::AccessibleElementRef ReplacementService::browserFocus(std::int32_t pid) {
    auto& ax = platform_.accessibility;
    const Platform::AccessibleElementRef application = pid != 0 ? ax.applicationElement(pid) : nullptr;
    if (!application) {
        return nullptr;
    }
    return axCopyAttribute<Platform::AccessibleElementRef>(ax, *application,
                                                           AccessibleAttribute::focusedElement)
        .value_or(nullptr);
}

// A page's document that is told not editable takes no paste: the browser still fetches the
// clipboard at Ctrl+V there. A document with nothing in it yet is a browser's stand-in while its
// page reaches accessibility, and tells nothing.
bool ReplacementService::takesNoText(const Platform::AccessibleElement& element) {
    auto& ax = platform_.accessibility;
    if (axCopyAttribute<bool>(ax, element, AccessibleAttribute::editable) != false) {
        return false;
    }
    const auto children = axCopyAttribute<std::vector<Platform::AccessibleElementRef>>(
        ax, element, AccessibleAttribute::children);
    return children && !children->empty();
}

// A fetch is not a write: a browser asks for the clipboard where nothing can be pasted (a page
// that can't be edited), and a clipboard manager asks for whatever is new. Where accessibility
// reads the element's text, the paste counts once that text holds the answer, which the target
// may insert a moment after it asked; where nothing can be read, the fetch is all there is.
bool ReplacementService::shownInText(const Platform::AccessibleElement* element, const std::string& selected,
                                     const std::optional<std::string>& before, const std::string& text) {
    if (element == nullptr || !before) {
        return true;
    }
    // GTK 4's entries answer an empty text to a read of the whole (they clamp its end of -1):
    // an element whose text reads empty around a selection that was not has no text to read.
    if (before->empty() && !selected.empty()) {
        logger_.info("Replacement: the target's text could not be read back; its fetch counts.");
        return true;
    }
    auto& clock = platform_.clock;
    const auto deadline = clock.now() + Platform::seconds(readBackTimeout);
    const std::string wanted = comparable(text);
    for (;;) {
        const auto after =
            axCopyAttribute<std::string>(platform_.accessibility, *element, AccessibleAttribute::value);
        if (!after) {
            logger_.info("Replacement: the target's text could not be read back; its fetch counts.");
            return true;
        }
        if (comparable(*after).find(wanted) != std::string::npos && (*after != *before || selected == text)) {
            return true;
        }
        if (clock.now() >= deadline) {
            break;
        }
        pause(readBackInterval);
    }
    logger_.info("Replacement: the target asked for the answer but its text does not show it; not written.");
    return false;
}

// The user's clipboard, read within a bound (off the GUI thread: the clipboard's own answers it
// there meanwhile).
Platform::ClipboardSnapshot ReplacementService::userClipboard() {
    return platform_.clipboard.snapshotWithin(clipboardBound);
}

// A write counts only when reading the text back shows exactly the text it was to make: some
// toolkits answer success for a read-only field and change nothing, and a write at offsets the
// toolkit counts differently lands elsewhere. Such a write is undone before the next road.
ReplacementService::AccessibilityWrite
ReplacementService::writeThroughAccessibility(const SelectionContext& context, const std::string& text) {
    auto& ax = platform_.accessibility;
    const auto& element = *context.element;
    const auto before = axCopyAttribute<std::string>(ax, element, AccessibleAttribute::value);
    // The splice replaces the range only while it still holds the text read: never more.
    const auto readThere =
        context.selectedRange && before ? textAt(*before, *context.selectedRange) : std::nullopt;
    if (readThere && comparable(*readThere) == comparable(context.selectedText)) {
        if (auto spliced = splicedValue(*before, *context.selectedRange, text)) {
            const bool accepted =
                ax.setAttribute(element, AccessibleAttribute::value, *spliced) == AccessibilityError::success;
            const auto after = axCopyAttribute<std::string>(ax, element, AccessibleAttribute::value);
            if (accepted && after == spliced) {
                logger_.info("Replacement: AX value range update succeeded.");
                placeCaret(element, context.selectedRange->location + utf16Length(text));
                return AccessibilityWrite::written;
            }
            if (after != before && !undoWrite(element, *before, *context.selectedRange)) {
                return AccessibilityWrite::leftChanged;
            }
        }
    }
    const auto current = axCopyAttribute<std::string>(ax, element, AccessibleAttribute::value);
    // Where the answer will start: the selection the write replaces.
    const auto replaced =
        axCopyAttribute<AccessibleTextRange>(ax, element, AccessibleAttribute::selectedTextRange);
    const bool accepted =
        ax.setAttribute(element, AccessibleAttribute::selectedText, text) == AccessibilityError::success;
    const auto after = axCopyAttribute<std::string>(ax, element, AccessibleAttribute::value);
    if (!current) {
        // Nothing to compare with, nor to put back: the target's word is all there is.
        if (!accepted) {
            return AccessibilityWrite::notWritten;
        }
        logger_.info("Replacement: AX selected text update succeeded.");
        placeCaret(element, replaced ? std::optional(replaced->location + utf16Length(text)) : std::nullopt);
        return AccessibilityWrite::written;
    }
    const auto expected = replaced
                              ? splicedValue(*current, TextRange{replaced->location, replaced->length}, text)
                              : std::nullopt;
    const bool confirmed = accepted && after &&
                           (expected ? after == expected
                                     : after->find(text) != std::string::npos &&
                                           (after != current || context.selectedText == text));
    if (confirmed) {
        logger_.info("Replacement: AX selected text update succeeded.");
        placeCaret(element, replaced ? std::optional(replaced->location + utf16Length(text)) : std::nullopt);
        return AccessibilityWrite::written;
    }
    if (after != current) {
        const auto selection =
            replaced ? std::optional(TextRange{replaced->location, replaced->length}) : context.selectedRange;
        if (!undoWrite(element, *current, selection)) {
            return AccessibilityWrite::leftChanged;
        }
    }
    return AccessibilityWrite::notWritten;
}

// Writes back the text read before a write that did not read back as asked, and selects the old
// selection again, so the next road replaces exactly what the user selected. Answers whether the
// target reads back as it was.
bool ReplacementService::undoWrite(const Platform::AccessibleElement& element, const std::string& before,
                                   std::optional<TextRange> selection) {
    auto& ax = platform_.accessibility;
    bool restored =
        ax.setAttribute(element, AccessibleAttribute::value, before) == AccessibilityError::success &&
        axCopyAttribute<std::string>(ax, element, AccessibleAttribute::value) == before;
    if (restored && selection) {
        const AccessibleTextRange range{selection->location, selection->length};
        restored = ax.setAttribute(element, AccessibleAttribute::selectedTextRange, range) ==
                       AccessibilityError::success &&
                   axCopyAttribute<AccessibleTextRange>(ax, element,
                                                        AccessibleAttribute::selectedTextRange) == range;
    }
    logger_.info(restored ? "Replacement: the write did not read back as asked; the text was put back."
                          : "Replacement: the write did not read back as asked and the text could not be "
                            "put back; nothing more is written.");
    return restored;
}

// A splice can leave part of the old selection selected (the end the answer shares with it),
// which the user's next keystroke would delete: the caret goes right after the answer instead,
// with nothing selected, as a paste leaves it. The text is in place either way.
void ReplacementService::placeCaret(const Platform::AccessibleElement& element,
                                    std::optional<std::int64_t> offset) {
    auto& ax = platform_.accessibility;
    if (offset) {
        const AccessibleTextRange caret{*offset, 0};
        if (ax.setAttribute(element, AccessibleAttribute::selectedTextRange, caret) ==
                AccessibilityError::success &&
            axCopyAttribute<AccessibleTextRange>(ax, element, AccessibleAttribute::selectedTextRange) ==
                caret) {
            return;
        }
    }
    logger_.info(caretNotPlaced);
}

// What the target copies with the window back is the selection the paste would replace: weighed
// against the read. A copy that does not come is owed to the late-copy watch, so it never stays
// over the user's clipboard.
ReplacementService::CopyCheck ReplacementService::copyShowsTheRead(const SelectionContext& context,
                                                                   std::int32_t target,
                                                                   std::vector<LateCopyGuard::Target>& owed,
                                                                   std::optional<std::uint64_t>& ownerSeen) {
    auto& clipboard = platform_.clipboard;
    auto& clock = platform_.clock;
    const auto started = clock.now();
    const std::int64_t before = clipboard.changeCount();
    const std::int64_t presses = platform_.lateCopies.presses().count();
    platform_.keyboard.releaseHeldModifiers();
    platform_.keyboard.post(ctrlC);
    const bool caret = context.selectedText.empty();
    const auto deadline = started + Platform::seconds(caret ? caretCopyWait : copyCheckTimeout);
    while (!stop_.stop_requested() && clock.now() < deadline) {
        if (clipboard.changeCount() != before && clipboard.ownerIsProcess(target) == true) {
            ownerSeen = clipboard.ownerMark();
            const auto copied = clipboard.text();
            const bool same = copied && comparable(*copied) == comparable(context.selectedText);
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started);
            logger_.info("Replacement: the selection checked by a copy in " + std::to_string(took.count()) +
                         " ms" + (same ? "." : "; it is not the one read."));
            return same ? CopyCheck::same : CopyCheck::moved;
        }
        pause(pollInterval);
    }
    ownerSeen = clipboard.ownerMark();
    owed.push_back({target, clock.now() + Platform::seconds(LateCopyGuard::watchLength), 1, presses});
    if (caret && !stop_.stop_requested()) {
        logger_.info(
            "Replacement: nothing selected at the caret, as read; no copy in " +
            std::to_string(
                std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started).count()) +
            " ms.");
        return CopyCheck::nothingSelected;
    }
    return CopyCheck::untold;
}

// Whether the X input focus is known to be in another process than the target (0: any).
bool ReplacementService::keyboardElsewhere(std::int32_t targetPid) {
    const std::int32_t focus = platform_.windows.keyboardFocusProcessID();
    return targetPid != 0 && focus != 0 && focus != targetPid;
}

ReplacementService::Paste ReplacementService::pasteViaCommandV(const std::string& text,
                                                               std::int32_t targetPid,
                                                               const SelectionContext* checked) {
    auto& clipboard = platform_.clipboard;
    auto& clock = platform_.clock;
    auto& windows = platform_.windows;
    // A terminal without a safe paste key can't be pasted into: it is neither brought to the
    // front (which would take the keyboard from the panel) nor is the clipboard touched.
    if (auto terminal = terminalKeys(platform_.processes, windows, targetPid); terminal && !terminal->paste) {
        logger_.info(withheldFromTerminal);
        return Paste::withheld;
    }
    if (stopped()) {
        return Paste::stopped;
    }
    // An earlier paste's answer still waiting for its target, or a late copy since the last
    // look, is settled first: what is saved here is the user's clipboard. What a reading still
    // waits for is watched on through the paste. (An earlier paste's hold ended as this write began.)
    std::vector<LateCopyGuard::Target> owed = platform_.lateCopies.takeOver();
    Platform::ClipboardSnapshot snapshot = userClipboard();
    const bool whole = snapshot.incomplete.empty();
    if (!whole || stopped()) {
        // A paste would stage the answer over formats that were never read, and the hand-back
        // could put back only a part: the clipboard is left as it is.
        if (!whole) {
            logger_.info("Replacement: clipboard read only in part (" + snapshot.incomplete + "); no paste.");
        }
        if (!owed.empty()) {
            platform_.lateCopies.watch(platform_, logger_, std::nullopt, snapshot, std::move(owed),
                                       clipboard.changeCount());
        }
        return whole ? Paste::stopped : Paste::clipboardNotWhole;
    }
    if (!clipboard.setText(text, Platform::ClipboardUse::passing)) {
        logger_.error("Replacement: failed to stage paste text on clipboard.");
        clipboard.restore(snapshot);
        return Paste::withheld;
    }
    std::optional<UsersClipboardOnThrow> onThrow(std::in_place, clipboard, snapshot);
    std::int64_t stagedChange = clipboard.changeCount();
    // Our own data, read without the display: put back over a late answer that replaces it.
    Platform::ClipboardSnapshot staged = clipboard.snapshot();

    if (targetPid == 0) {
        pause(pauseWithoutTarget);
    } else {
        windows.activate(targetPid);
        const auto deadline = clock.now() + Platform::seconds(activationTimeout);
        for (int attempt = 0;; ++attempt) {
            if (stop_.stop_requested()) {
                break;
            }
            if (clock.now() >= deadline) {
                logger_.info("Replacement: target app did not become frontmost before paste.");
                break;
            }
            // The window manager marks the target active as it hands it the focus; the key goes
            // where the X input focus is, which the target may take a moment later.
            if (windows.frontmostProcessID() == targetPid && !keyboardElsewhere(targetPid)) {
                pause(settleAfterActivation);
                break;
            }
            if (attempt % 6 == 5 && platform_.processes.isRunning(targetPid)) {
                windows.activate(targetPid);
            }
            pause(pollInterval);
        }
    }

    // Keys go only to the application we mean: the target, frontmost and holding the keyboard,
    // and never this one.
    const std::int32_t receiver = windows.frontmostProcessID();
    Platform::KeyChord chord = ctrlV;
    const char* withheld = nullptr;
    const bool stopping = stopped();
    if (stopping) {
        withheld = "Replacement: paste withheld; the write was stopped.";
    } else if (receiver == 0 || receiver == platform_.processes.currentProcessID() ||
               (targetPid != 0 && receiver != targetPid)) {
        withheld = "Replacement: paste withheld; the target is not the frontmost application.";
    } else if (keyboardElsewhere(targetPid)) {
        withheld = "Replacement: paste withheld; the target does not hold the keyboard focus.";
    } else if (auto terminal = terminalKeys(platform_.processes, windows, receiver)) {
        if (terminal->paste) {
            chord = *terminal->paste;
        } else {
            withheld = withheldFromTerminal;
        }
    }
    // The selection is weighed at the moment the key goes out, with the target's window back: a
    // page script's select() on focus, or a find, moves it as the window becomes active, after any
    // earlier look.
    bool moved = !withheld && checked != nullptr && checked->element && !stillSelected(*checked);
    std::optional<std::uint64_t> copyOwner; // the clipboard's owner the check saw: its copy is ours
    if (moved) {
        withheld = "Replacement: the target's selection is not the one read; nothing written.";
    } else if (!withheld && checked != nullptr && !stopped() &&
               classifier_.isBrowserLikeHostProcess(receiver)) {
        // A browser's accessibility is no witness of a page script's select(): Firefox goes on
        // telling the selection as it was (and a write through its accessibility answers success
        // and changes nothing), Chromium tells it a moment after its window took the focus back,
        // when a focus handler selects. What the target copies now, through the same queue of
        // keys the paste key takes, is what the paste would replace.
        switch (copyShowsTheRead(*checked, receiver, owed, copyOwner)) {
        case CopyCheck::same:
            // The copy took the clipboard: the answer goes on it again for the paste.
            if (!clipboard.setText(text, Platform::ClipboardUse::passing)) {
                withheld = "Replacement: paste withheld; the answer could not be put on the clipboard again.";
                break;
            }
            stagedChange = clipboard.changeCount();
            staged = clipboard.snapshot();
            break;
        case CopyCheck::moved:
            moved = true;
            withheld = "Replacement: the target's selection is not the one read; nothing written.";
            break;
        case CopyCheck::untold:
            withheld = "Replacement: paste withheld; the target did not copy its selection for the check.";
            break;
        case CopyCheck::nothingSelected:
            break; // the answer is still on the clipboard for the paste
        }
    }
    if (withheld) {
        logger_.info(withheld);
        if (clipboard.restore(snapshot, copyOwner) && !owed.empty()) {
            platform_.lateCopies.watch(platform_, logger_, std::nullopt, snapshot, std::move(owed),
                                       clipboard.changeCount());
        }
        return stopping ? Paste::stopped : moved ? Paste::selectionMoved : Paste::withheld;
    }
    // Only the target's own fetch is its paste: a clipboard manager reads every new clipboard.
    const std::int32_t pastedInto = targetPid == 0 ? receiver : targetPid;
    const std::int64_t stagedFetches = clipboard.fetchCountBy(pastedInto);
    platform_.keyboard.releaseHeldModifiers();
    platform_.keyboard.post(chord);

    // The hand-back restores through the late paste's clipboard, which holds the answer for a
    // target that has not asked yet.
    onThrow.reset(); // the hand-back owns the user's clipboard from here
    Platform::Clipboard& handBack =
        latePaste_ ? latePaste_->handBackClipboard(pastedInto, text, snapshot, stagedFetches) : clipboard;
    const SelectionPlatform handBackPlatform{
        platform_.accessibility, handBack,        platform_.keyboard,  platform_.windows,
        platform_.processes,     platform_.clock, platform_.lateCopies};
    const auto outcome = platform_.lateCopies.handBackAfterPaste(
        handBackPlatform, logger_, std::move(snapshot), std::move(staged), stagedChange, pastedInto,
        stagedFetches, timing_, std::move(owed));
    return pasteTaken(*outcome) ? Paste::written : Paste::notTaken;
}

// A paste is done once the target asks for the answer, which it does at once when the key
// reached the place the user selected in. One it never asked for within the hand-back's time did
// not happen: the user's clipboard is back and the caller keeps the answer. A target that asks
// late still finds our answer until then, and one whose fate can't be told is taken at its word.
bool ReplacementService::pasteTaken(const std::atomic<LateCopyGuard::PasteFate>& fate) {
    using Fate = LateCopyGuard::PasteFate;
    auto& clock = platform_.clock;
    const auto giveUp = clock.now() + Platform::seconds(timing_.timeout + 4 * timing_.pollInterval);
    while (fate.load() == Fate::waiting && clock.now() < giveUp) {
        pause(timing_.pollInterval);
    }
    return fate.load() != Fate::notFetched;
}

} // namespace Vellicor
