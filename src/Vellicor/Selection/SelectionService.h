#pragma once

#include "DezodiduvOdar/AILogger.h"
#include "Vellicor/Selection/SelectionInterfaces.h"
#include "Vellicor/Selection/SelectionPlatform.h"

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
    enum class ProbeKind { selection, insertionPoint, failure };
    struct ProbeResult {
        ProbeKind kind;
        SelectionContext context;
        std::string reason;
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
    std::vector<Platform::AccessibleElementRef>
    selectionProbeCandidates(const Platform::AccessibleElementRef& focused, std::int32_t expectedPid,
                             const Platform::AccessibleElementRef& systemFocused,
                             const Platform::AccessibleElementRef& focusedWindow,
                             const std::stop_token& stopToken);
    std::vector<Platform::AccessibleElementRef> descendantElements(const Platform::AccessibleElement& element,
                                                                   bool usesExpandedBrowserTraversal);
    void appendParentChain(const Platform::AccessibleElementRef& start,
                           std::vector<Platform::AccessibleElementRef>& list, std::set<std::uintptr_t>& seen,
                           int maxDepth, const std::stop_token& stopToken);
    ProbeResult selectionContext(const Platform::AccessibleElementRef& element, std::int32_t contextPid);
    std::optional<std::string> selectedTextUsingTextMarkerRange(const Platform::AccessibleElement& element);
    bool isLikelyInsertionTarget(const Platform::AccessibleElement& element);
    std::string elementDescriptor(const Platform::AccessibleElement& element);

    void activateTargetApplication(std::int32_t targetPid);
    void waitForTargetActivation(std::int32_t targetPid, double timeout, const std::stop_token& stopToken);
    void restoreFocus(std::optional<std::int32_t> restorePid);
    std::string postCopyKeys(std::int32_t targetPid);
    void logClipboardEvent(const std::optional<std::string>& traceID, const std::string& message);

    SelectionPlatform platform_;
    const TargetAppClassifying& classifier_;
    DezodiduvOdar::AILogger& logger_;
};

} // namespace Vellicor
