#pragma once

#include "DezodiduvOdar/AILogger.h"
#include "Vellicor/Selection/SelectionInterfaces.h"
#include "Vellicor/Selection/SelectionPlatform.h"

namespace Vellicor {

// Writes an answer over the user's selection: through the accessibility interface (a splice of
// the element's value, then its selected text), or by a synthetic paste. Browser-like hosts are
// always pasted into, and so is a selection an accessibility write would replace in two undo
// steps. Either way the caret ends right after the answer, nothing selected. A paste counts once
// the target asked for the answer; one it never asked for is not written (false). Runs on the GUI
// thread; its waits keep the event loop turning.
class ReplacementService final : public SelectionReplacing {
public:
    ReplacementService(SelectionPlatform platform, const TargetAppClassifying& classifier,
                       DezodiduvOdar::AILogger& logger, PasteRestoreTiming timing = PasteRestoreTiming());

    bool replaceSelection(const SelectionContext& context, const std::string& text) override;

private:
    enum class AccessibilityWrite {
        written,
        notWritten,  // the text is as it was: the next road may try
        leftChanged, // a write changed the text and it could not be put back: no road may try
    };
    bool pastesOverTheSelection(const SelectionContext& context);
    AccessibilityWrite writeThroughAccessibility(const SelectionContext& context, const std::string& text);
    bool undoWrite(const Platform::AccessibleElement& element, const std::string& before,
                   std::optional<TextRange> selection);
    // Puts the caret at the UTF-16 offset with nothing selected; logs when the target refuses.
    void placeCaret(const Platform::AccessibleElement& element, std::optional<std::int64_t> offset);
    bool keyboardElsewhere(std::int32_t targetPid);
    bool pasteViaCommandV(const std::string& text, std::int32_t targetPid);
    bool pasteTaken(const std::atomic<LateCopyGuard::PasteFate>& fate);
    void pause(double seconds) { platform_.clock.pause(seconds); }

    SelectionPlatform platform_;
    const TargetAppClassifying& classifier_;
    DezodiduvOdar::AILogger& logger_;
    PasteRestoreTiming timing_;
};

} // namespace Vellicor
