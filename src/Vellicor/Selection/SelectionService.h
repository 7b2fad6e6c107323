#pragma once

#include "DezodiduvOdar/AILogger.h"
#include "Vellicor/Selection/SelectionInterfaces.h"
#include "Vellicor/Selection/SelectionPlatform.h"

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

namespace Vellicor {

// Reads the selection of the frontmost application: through the accessibility interface, and
// through a synthetic copy when that gives nothing (or, for browser-like hosts, in a race the
// caller runs). Cheap to make; a fresh one serves every detection. Log lines go to the logger.
class SelectionService final : public SelectionReading {
public:
    SelectionService(SelectionPlatform platform, const TargetAppClassifying& classifier,
                     DezodiduvOdar::AILogger& logger);

    SelectionResult fetchSelection(std::optional<std::int32_t> targetPid, bool allowClipboardFallback,
                                   std::optional<std::int32_t> restorePid, std::optional<std::string> traceID,
                                   bool allowInsertionContext, std::stop_token stopToken) override;
    SelectionResult fetchSelectionViaClipboardOnly(std::int32_t targetPid,
                                                   std::optional<std::int32_t> restorePid,
                                                   std::optional<std::string> traceID,
                                                   std::stop_token stopToken) override;
    void setUserPressTime(std::uint32_t serverTime) override { userPressTime_ = serverTime; }

    // The synthetic copy: copied text or absent. Holds the process-wide probe lock throughout.
    std::optional<std::string> selectionViaClipboard(std::int32_t targetPid,
                                                     std::optional<std::int32_t> restorePid,
                                                     const std::optional<std::string>& traceID,
                                                     const std::string& reason, std::stop_token stopToken);
    // Presses the target's Copy menu item; answers a result word ("pressed", "disabled", ...).
    std::string performMenuCopy(std::int32_t targetPid, Platform::Clock::TimePoint deadline,
                                const std::function<bool()>& canCopy, std::stop_token stopToken);

    // The lock that keeps synthetic copies from overlapping, whichever thread runs them.
    static std::mutex& clipboardProbeLock();

private:
    struct Probe;
    // The elements probed for a selection, in order: the focused element, the system's focused
    // element and the focused window (a browser's each followed by its descendants, breadth
    // first), then the parents of each. Listed as the probing asks for them, so the first
    // candidate is probed before the lookups behind the later ones are made.
    class CandidateWalk {
    public:
        using Start = std::function<Platform::AccessibleElementRef()>;
        struct Candidate {
            Platform::AccessibleElementRef element;
            // Listed from the focus: the focused element, the system's focused element, their
            // descendants or their parents. A browser's own widgets (its address bar) keep a caret
            // while the focus is elsewhere; only near the focus does one tell where typing goes.
            bool nearFocus = false;
        };
        // browser: whether the target is browser-like, asked when the walk first needs it.
        // The walk through a browser's elements ends at the deadline, wherever it is.
        CandidateWalk(SelectionService& service, std::function<bool()> browser,
                      const std::stop_token& stopToken, std::array<Start, 3> starts,
                      Platform::Clock::TimePoint deadline);
        // The next candidate; its element is null when there is none left or the detection was
        // cancelled.
        Candidate next();

    private:
        bool advance();
        void add(const Platform::AccessibleElementRef& element);
        void list(const Platform::AccessibleElementRef& element, std::size_t start);

        SelectionService& service_;
        std::function<bool()> browser_;
        const std::stop_token& stopToken_;
        std::array<Start, 3> starts_;
        Platform::Clock::TimePoint deadline_;
        std::vector<Candidate> list_;
        std::size_t cursor_ = 0;
        std::set<std::uintptr_t> seen_;
        std::size_t stage_ = 0; // the starts, then their parent chains
        bool stageStarted_ = false;
        std::deque<Platform::AccessibleElementRef> queue_;
        int expanded_ = 0;
        Platform::AccessibleElementRef chainCurrent_;
        int depth_ = 0;
    };
    // untoldSelection: the element hides its selection and PRIMARY may hold it; neither can be
    // trusted, so nothing is read.
    enum class ProbeKind { selection, partOfSelection, untoldSelection, insertionPoint, failure };
    struct ProbeResult {
        ProbeKind kind;
        SelectionContext context;
        std::string reason;
        // A selection read with a sign that it is not the user's (an embedded object's stand-in
        // character, a range the caret disagrees with): empty when it carries none.
        std::string sign = {};
        // A failure's element, described only when the reason is wanted.
        Platform::AccessibleElementRef failedElement = {};
        // A selection whose parts bear each other out: a range, its text, the caret at one of
        // its ends.
        bool bounded = false;
    };
    // What accessibility showed of the target's selection, for the desktop's witness to judge.
    enum class ReadKind {
        selection,  // read whole: a range, its text, the caret at one of its ends
        unbounded,  // read with no sign against it, but without a range or a caret to bound it
        unreadable, // a selection is shown that accessibility could not give whole or right
        nothing,    // no selection and no caret read
    };

    std::optional<SelectionResult> checkPermission(const std::optional<std::string>& traceID,
                                                   const std::string& context);
    void logPermissionMissing(const std::optional<std::string>& traceID, const std::string& context);
    std::int32_t frontmostProcessID();
    void pause(double seconds);

    Platform::AccessibleElementRef resolvedSystemFocusedElement(const Platform::AccessibleElement& systemWide,
                                                                std::int32_t targetPid);
    Platform::AccessibleElementRef resolvedFocusedWindowElement(const Platform::AccessibleElement& root,
                                                                const Platform::AccessibleElement& systemWide,
                                                                std::int32_t targetPid);
    Platform::AccessibleElementRef acceptedForTarget(Platform::AccessibleElementRef element,
                                                     std::int32_t targetPid);
    std::vector<Platform::AccessibleElementRef> descendantElements(const Platform::AccessibleElement& element,
                                                                   bool usesExpandedBrowserTraversal);
    ProbeResult selectionContext(const Platform::AccessibleElementRef& element, std::int32_t contextPid);
    std::optional<std::string> selectedTextUsingTextMarkerRange(const Platform::AccessibleElement& element);
    bool isLikelyInsertionTarget(const Platform::AccessibleElement& element);
    bool selectionMayBeHidden(const Platform::AccessibleElement& element, std::int32_t targetPid);
    std::string elementDescriptor(const Platform::AccessibleElement& element);

    // The desktop's witness: the PRIMARY selection's text when the target (or a process of its
    // own) owns it; absent otherwise.
    std::optional<std::string> primaryOfTarget(std::int32_t targetPid);
    bool isTargetOrDescendant(std::int32_t pid, std::int32_t targetPid);
    // Whether a read is a part of PRIMARY's text whose rest lies beyond its element's own text:
    // the visible part of a longer paragraph, one paragraph or cell of several. Never for a field
    // whose selection can't go on past it.
    bool cutByItsElement(const SelectionContext& read, const std::string& primary);
    // What a read found, where the target left accessibility calls unanswered: a selection the
    // desktop shows in it (PRIMARY owned by it) is one that could not be read.
    SelectionResult unansweredTarget(SelectionResult found, std::int32_t targetPid,
                                     const std::optional<std::string>& traceID);
    // The result of a read checked against the witness (SelectionWitness.cpp). insertionTarget
    // tells whether the focused element takes text, for a read that found nothing.
    std::optional<SelectionResult> witnessed(ReadKind kind, const std::optional<SelectionContext>& read,
                                             const std::string& reason, std::int32_t targetPid,
                                             const std::optional<std::string>& traceID,
                                             const std::function<bool()>& insertionTarget);

    void activateTargetApplication(std::int32_t targetPid);
    void waitForTargetActivation(std::int32_t targetPid, double timeout, const std::stop_token& stopToken);
    void restoreFocus(std::optional<std::int32_t> restorePid);
    std::string postCopyKeys(std::int32_t targetPid);
    void logClipboardEvent(const std::optional<std::string>& traceID, const std::string& message);

    // The copy found nothing because it was not tried: the clipboard could not be saved whole.
    SelectionResult withoutCopy() const;

    SelectionPlatform platform_;
    const TargetAppClassifying& classifier_;
    DezodiduvOdar::AILogger& logger_;
    std::atomic<bool> clipboardLeftAlone_{false};
    std::atomic<std::uint32_t> userPressTime_{0};
};

} // namespace Vellicor
