#include "Vellicor/Selection/SelectionService.h"

#include "Platform/Accessibility/TextOffsets.h"

#include <QString>

namespace Vellicor {

using Platform::AccessibleAttribute;
using Platform::AccessibleElement;
using Platform::AccessibleElementRef;
using Platform::AccessibleParameterizedAttribute;
using Platform::AccessibleTextMarkerRange;
using Platform::AccessibleTextRange;

namespace {

constexpr int browserWalkCap = 6000;
// How long the walk through a browser's elements may take, counted from the start of the read:
// a long page with nothing selected would otherwise hold the panel's Return for many seconds.
constexpr double browserWalkSeconds = 0.6;
constexpr int parentChainDepth = 8;
// The walk's starts, in order: the focused element, the system's focused element, the focused
// window. What is reached from the window is not the focus's own: a browser's window holds its
// address bar too.
constexpr std::size_t focusedWindowStart = 2;
// How far up from a process of the target its descendants are looked for (a browser's renderer).
constexpr int ancestrySteps = 12;
// How long a read waits for a target that answers late: GTK 4's main loop stops answering for
// up to about ten seconds after its window loses the focus or after Ctrl+A in a long text. The
// panel is open meanwhile and its preview fills in when the read lands; Return waits for it.
constexpr double lateAnswerSeconds = 12;

const std::vector<AccessibleAttribute>& browserSingleElementAttributes() {
    static const std::vector<AccessibleAttribute> attributes{AccessibleAttribute::activeDescendant,
                                                             AccessibleAttribute::focusedElement};
    return attributes;
}

const std::vector<AccessibleAttribute>& browserElementListAttributes() {
    static const std::vector<AccessibleAttribute> attributes{
        AccessibleAttribute::children, AccessibleAttribute::visibleChildren,
        AccessibleAttribute::contents, AccessibleAttribute::rows,
        AccessibleAttribute::columns,  AccessibleAttribute::selectedChildren};
    return attributes;
}

// Roles (AT-SPI names) of elements that take typed text.
const std::set<std::string>& textEntryRoles() {
    static const std::set<std::string> roles{"entry", "text", "editbar", "combo box", "document text"};
    return roles;
}

} // namespace

SelectionService::SelectionService(SelectionPlatform platform, const TargetAppClassifying& classifier,
                                   DezodiduvOdar::AILogger& logger)
    : platform_(platform), classifier_(classifier), logger_(logger) {}

std::mutex& SelectionService::clipboardProbeLock() {
    static std::mutex lock;
    return lock;
}

// The desktop's accessibility switch is this system's permission, and a read the user asked for
// (opening the panel) is what prompts for it: an off switch is turned on, once, and logged. Both
// are session-bus calls that may block, which is why readers run on worker threads only.
std::optional<SelectionResult> SelectionService::checkPermission(const std::optional<std::string>& traceID,
                                                                 const std::string& context) {
    auto& ax = platform_.accessibility;
    if (ax.isEnabled()) {
        return std::nullopt;
    }
    // Racing readers of one opening switch it on once and log it once.
    static std::mutex switchLock;
    std::lock_guard lock(switchLock);
    if (ax.isEnabled()) {
        return std::nullopt;
    }
    if (ax.requestEnabled()) {
        logger_.info(traceID ? "Selection detect [" + *traceID + "] accessibility-enabled context=" + context
                             : "Selection detect accessibility-enabled context=" + context);
        return std::nullopt;
    }
    logPermissionMissing(traceID, context);
    return SelectionResult{std::nullopt, true};
}

void SelectionService::logPermissionMissing(const std::optional<std::string>& traceID,
                                            const std::string& context) {
    if (traceID) {
        logger_.info("Selection detect [" + *traceID + "] permission-missing context=" + context);
    } else {
        logger_.info("Selection detect permission-missing context=" + context);
    }
}

std::int32_t SelectionService::frontmostProcessID() {
    return platform_.windows.frontmostProcessID();
}

void SelectionService::pause(double seconds) {
    platform_.clock.pause(seconds);
}

SelectionResult SelectionService::fetchSelection(std::optional<std::int32_t> targetPid,
                                                 bool allowClipboardFallback,
                                                 std::optional<std::int32_t> restorePid,
                                                 std::optional<std::string> traceID,
                                                 bool allowInsertionContext, std::stop_token stopToken) {
    if (auto denied = checkPermission(traceID, "fetch")) {
        // The synthetic copy needs no accessibility: without it, the fallback still copies.
        if (!allowClipboardFallback) {
            return *denied;
        }
        const std::int32_t pid = targetPid ? *targetPid : frontmostProcessID();
        auto text = selectionViaClipboard(pid, restorePid, traceID, "permission_missing", stopToken);
        if (text && !text->empty()) {
            return SelectionResult{SelectionContext{nullptr, *text, std::nullopt, pid}, false};
        }
        return stopToken.stop_requested() ? SelectionResult{} : *denied;
    }
    auto& ax = platform_.accessibility;
    const std::int32_t pid = targetPid ? *targetPid : frontmostProcessID();
    const Platform::Clock::TimePoint walkDeadline =
        platform_.clock.now() + Platform::seconds(browserWalkSeconds);
    const AccessibleElementRef systemWide = ax.systemWideElement();
    const bool systemWideMode = pid == 0;
    const AccessibleElementRef application = systemWideMode ? systemWide : ax.applicationElement(pid);
    // Only the target is waited for: the system's focus asks every application, and one that
    // hangs elsewhere must not hold up this read.
    ax.setAnswerDeadline(*application, lateAnswerSeconds);

    // The system's focus and the focused window cost accessibility round trips, and the
    // application's focused element usually holds the selection: they are looked up only when
    // needed, in the same order, once each.
    const auto focusedValue =
        axCopyAttribute<AccessibleElementRef>(ax, *application, AccessibleAttribute::focusedElement);
    const AccessibleElementRef focused = focusedValue ? *focusedValue : nullptr;
    std::optional<AccessibleElementRef> systemFocusedValue, focusedWindowValue;
    auto systemFocused = [&]() -> const AccessibleElementRef& {
        if (!systemFocusedValue) {
            systemFocusedValue = resolvedSystemFocusedElement(*systemWide, pid);
        }
        return *systemFocusedValue;
    };
    auto focusedWindow = [&]() -> const AccessibleElementRef& {
        if (!focusedWindowValue) {
            systemFocused(); // looked up first, as the candidates are ordered
            focusedWindowValue = resolvedFocusedWindowElement(*application, *systemWide, pid);
        }
        return *focusedWindowValue;
    };
    // A target that left its focus lookup unanswered would leave the other lookups, which ask it
    // again, unanswered too: each would cost the read another time-out.
    const bool unanswered = !focused && ax.leftUnanswered(*application);
    const AccessibleElementRef root = focused           ? focused
                                      : unanswered      ? nullptr
                                      : systemFocused() ? systemFocused()
                                                        : focusedWindow();

    if (!root) {
        SelectionResult found;
        if (allowClipboardFallback) {
            auto text = selectionViaClipboard(pid, restorePid, traceID, "no_focused_element", stopToken);
            if (text && !text->empty()) {
                return SelectionResult{SelectionContext{nullptr, *text, std::nullopt, pid}, false};
            }
            found = withoutCopy();
        }
        return unanswered ? unansweredTarget(std::move(found), pid, traceID) : found;
    }

    const std::int32_t expectedPid = systemWideMode ? ax.processID(*root).value_or(0) : pid;
    // Whether the target is browser-like matters only past the first candidate: asked then.
    std::optional<bool> browserValue;
    auto browser = [&] {
        if (!browserValue) {
            browserValue = classifier_.isBrowserLikeHostProcess(expectedPid);
        }
        return *browserValue;
    };
    CandidateWalk candidates(*this, browser, stopToken,
                             {[&] { return focused; }, systemFocused, focusedWindow}, walkDeadline);
    auto decided = [&](ReadKind kind, const std::optional<SelectionContext>& read,
                       const std::string& reason) {
        return witnessed(kind, read, reason, expectedPid, traceID,
                         [&] { return isLikelyInsertionTarget(*root); });
    };

    std::optional<SelectionContext> insertionPoint;
    std::vector<ProbeResult> failures;
    while (true) {
        if (stopToken.stop_requested()) {
            return {};
        }
        const auto [candidate, nearFocus] = candidates.next();
        if (!candidate) {
            if (stopToken.stop_requested()) {
                return {}; // the walk ended with the detection
            }
            break;
        }
        ProbeResult probe = selectionContext(candidate, expectedPid);
        switch (probe.kind) {
        case ProbeKind::selection:
            if (!probe.sign.empty()) {
                return *decided(ReadKind::unreadable, std::nullopt, probe.sign);
            }
            return *decided(probe.bounded ? ReadKind::selection : ReadKind::unbounded, probe.context, {});
        case ProbeKind::partOfSelection: {
            SelectionResult result = *decided(ReadKind::unreadable, std::nullopt, probe.reason);
            if (result.context) {
                result.context->acrossTableCells = probe.context.acrossTableCells;
            }
            return result;
        }
        case ProbeKind::untoldSelection:
            logger_.info("Selection detect " + (traceID ? "[" + *traceID + "] " : std::string()) +
                         "selection-unread " + probe.reason);
            return SelectionResult{std::nullopt, false, true};
        case ProbeKind::insertionPoint:
            if (!nearFocus) {
                // A caret away from the focus (a browser's hidden address bar) is not where the
                // user types: with nothing selected, nothing is.
                failures.push_back(
                    ProbeResult{ProbeKind::failure, {}, ":caret_away_from_focus", {}, candidate});
                break;
            }
            if (!browser()) {
                return SelectionResult{probe.context, false};
            }
            if (!insertionPoint) {
                insertionPoint = probe.context;
            }
            break;
        case ProbeKind::failure:
            failures.push_back(std::move(probe));
            break;
        }
    }
    // Nothing read because the target did not answer is no answer that nothing is selected; nor
    // is PRIMARY's text asked for, which a hung owner would not hand over.
    const bool readUnanswered =
        !insertionPoint && (ax.leftUnanswered(*application) || ax.leftUnanswered(*root));
    if (insertionPoint) {
        if (allowInsertionContext) {
            return SelectionResult{insertionPoint, false};
        }
    } else if (!readUnanswered) {
        if (auto result = decided(ReadKind::nothing, std::nullopt, {})) {
            return *result;
        }
    }
    if (!allowClipboardFallback) {
        return readUnanswered ? unansweredTarget({}, expectedPid, traceID) : SelectionResult{};
    }
    // Described only now: on a long page that reads nothing, each description costs round trips.
    std::string reason;
    for (const auto& failure : failures) {
        reason += (reason.empty() ? "" : ";") + elementDescriptor(*failure.failedElement) + failure.reason;
    }
    if (reason.empty()) {
        reason = "ax_selection_unavailable";
    }
    auto text = selectionViaClipboard(expectedPid, restorePid, traceID, reason, stopToken);
    if (text && !text->empty()) {
        return SelectionResult{SelectionContext{root, *text, std::nullopt, expectedPid}, false};
    }
    return readUnanswered ? unansweredTarget(withoutCopy(), expectedPid, traceID) : withoutCopy();
}

AccessibleElementRef SelectionService::resolvedSystemFocusedElement(const AccessibleElement& systemWide,
                                                                    std::int32_t targetPid) {
    auto element = axCopyAttribute<AccessibleElementRef>(platform_.accessibility, systemWide,
                                                         AccessibleAttribute::focusedElement);
    return acceptedForTarget(element ? *element : nullptr, targetPid);
}

AccessibleElementRef SelectionService::resolvedFocusedWindowElement(const AccessibleElement& root,
                                                                    const AccessibleElement& systemWide,
                                                                    std::int32_t targetPid) {
    auto& ax = platform_.accessibility;
    if (auto window = axCopyAttribute<AccessibleElementRef>(ax, root, AccessibleAttribute::focusedWindow)) {
        return *window;
    }
    auto element = axCopyAttribute<AccessibleElementRef>(ax, systemWide, AccessibleAttribute::focusedWindow);
    return acceptedForTarget(element ? *element : nullptr, targetPid);
}

// Accepts an element of the target process or of one of its descendants (a browser's renderer).
AccessibleElementRef SelectionService::acceptedForTarget(AccessibleElementRef element,
                                                         std::int32_t targetPid) {
    if (!element || targetPid == 0) {
        return element;
    }
    return isTargetOrDescendant(platform_.accessibility.processID(*element).value_or(0), targetPid) ? element
                                                                                                    : nullptr;
}

bool SelectionService::isTargetOrDescendant(std::int32_t pid, std::int32_t targetPid) {
    if (pid <= 0 || targetPid <= 0) {
        return false;
    }
    std::set<std::int32_t> visited;
    for (int step = 0; step <= ancestrySteps && pid > 0; ++step) {
        if (pid == targetPid) {
            return true;
        }
        if (!visited.insert(pid).second) {
            return false;
        }
        pid = platform_.processes.parentProcessID(pid).value_or(0);
    }
    return false;
}

SelectionService::CandidateWalk::CandidateWalk(SelectionService& service, std::function<bool()> browser,
                                               const std::stop_token& stopToken, std::array<Start, 3> starts,
                                               Platform::Clock::TimePoint deadline)
    : service_(service), browser_(std::move(browser)), stopToken_(stopToken), starts_(std::move(starts)),
      deadline_(deadline) {}

SelectionService::CandidateWalk::Candidate SelectionService::CandidateWalk::next() {
    // Probing the elements a browser's walk listed costs as much as listing them.
    if (cursor_ > 0 && browser_() && service_.platform_.clock.now() >= deadline_) {
        return {};
    }
    while (cursor_ >= list_.size()) {
        if (!advance()) {
            return {};
        }
    }
    return list_[cursor_++];
}

// Lists an element reached from one of the starts (below it, or one of its parents).
void SelectionService::CandidateWalk::list(const AccessibleElementRef& element, std::size_t start) {
    list_.push_back(Candidate{element, start < focusedWindowStart});
}

void SelectionService::CandidateWalk::add(const AccessibleElementRef& element) {
    if (seen_.insert(element->identity()).second) {
        list(element, stage_);
        if (stage_ < starts_.size()) {
            queue_.push_back(element);
        }
    }
}

// One step of the walk: a start taken, a browser element's descendants listed, or one parent.
bool SelectionService::CandidateWalk::advance() {
    if (stopToken_.stop_requested()) {
        return false;
    }
    if (stage_ < starts_.size()) {
        if (!stageStarted_) {
            stageStarted_ = true;
            if (const AccessibleElementRef& start = starts_[stage_]()) {
                // A start seen before is not listed again, but a browser's walk still runs from it.
                if (seen_.insert(start->identity()).second) {
                    list(start, stage_);
                }
                queue_.assign({start}); // walked below only for a browser
                expanded_ = 0;
            }
            return true;
        }
        if (!queue_.empty() && expanded_ < browserWalkCap && browser_() &&
            service_.platform_.clock.now() < deadline_) {
            AccessibleElementRef current = queue_.front();
            queue_.pop_front();
            ++expanded_;
            for (auto& child : service_.descendantElements(*current, true)) {
                add(child);
            }
            return true;
        }
        queue_.clear();
        ++stage_;
        stageStarted_ = false;
        return true;
    }
    // Then the parents of each start, a few levels up.
    const std::size_t chain = stage_ - starts_.size();
    if (chain >= starts_.size()) {
        return false;
    }
    if (!chainCurrent_) {
        chainCurrent_ = starts_[chain]();
        depth_ = 0;
        if (!chainCurrent_) {
            ++stage_;
            return true;
        }
    }
    auto parent = depth_ < parentChainDepth
                      ? axCopyAttribute<AccessibleElementRef>(service_.platform_.accessibility,
                                                              *chainCurrent_, AccessibleAttribute::parent)
                      : std::nullopt;
    if (!parent) {
        chainCurrent_ = nullptr;
        ++stage_;
        return true;
    }
    if (seen_.insert((*parent)->identity()).second) {
        list(*parent, chain);
    }
    chainCurrent_ = *parent;
    ++depth_;
    return true;
}

std::vector<AccessibleElementRef> SelectionService::descendantElements(const AccessibleElement& element,
                                                                       bool usesExpandedBrowserTraversal) {
    auto& ax = platform_.accessibility;
    if (!usesExpandedBrowserTraversal) {
        auto children =
            axCopyAttribute<std::vector<AccessibleElementRef>>(ax, element, AccessibleAttribute::children);
        return children ? *children : std::vector<AccessibleElementRef>{};
    }
    std::vector<AccessibleElementRef> result;
    std::set<std::uintptr_t> seen;
    for (auto attribute : browserSingleElementAttributes()) {
        if (auto single = axCopyAttribute<AccessibleElementRef>(ax, element, attribute)) {
            if (seen.insert((*single)->identity()).second) {
                result.push_back(*single);
            }
        }
    }
    bool childrenRead = false;
    for (auto attribute : browserElementListAttributes()) {
        // The visible and the selected children are some of the children: once those are read,
        // asking again would only cost round trips.
        if (childrenRead && (attribute == AccessibleAttribute::visibleChildren ||
                             attribute == AccessibleAttribute::selectedChildren)) {
            continue;
        }
        if (auto elements = axCopyAttribute<std::vector<AccessibleElementRef>>(ax, element, attribute)) {
            for (auto& child : *elements) {
                if (child && seen.insert(child->identity()).second) {
                    result.push_back(child);
                }
            }
            childrenRead = childrenRead || attribute == AccessibleAttribute::children;
        }
    }
    return result;
}

SelectionService::ProbeResult SelectionService::selectionContext(const AccessibleElementRef& element,
                                                                 std::int32_t contextPid) {
    auto& ax = platform_.accessibility;
    // An element's facts are asked together, each once: every call to the interface is a
    // hand-off to its thread, and on a busy machine each hand-off costs more than a question.
    auto selection = [&](std::string text, std::optional<TextRange> range) {
        // The caret bounds a range read; a stand-in for an embedded object is no text to bound.
        const bool bounding = range && !Platform::holdsEmbeddedObject(text);
        std::vector<AccessibleAttribute> asked{AccessibleAttribute::selectionSpansTableCells,
                                               AccessibleAttribute::selectionGoesOnElsewhere};
        if (bounding) {
            asked.push_back(AccessibleAttribute::caretOffset);
        }
        const auto facts = ax.copyAttributes(*element, asked);
        auto flag = [&facts](std::size_t index) {
            const bool* value =
                facts.size() > index && facts[index] ? std::get_if<bool>(&*facts[index]) : nullptr;
            return value != nullptr && *value;
        };
        if (flag(0)) {
            ProbeResult cells{
                ProbeKind::partOfSelection, {}, elementDescriptor(*element) + " across-table-cells"};
            cells.context.acrossTableCells = true;
            return cells;
        }
        if (flag(1)) {
            return ProbeResult{ProbeKind::partOfSelection, {}, elementDescriptor(*element)};
        }
        ProbeResult result{ProbeKind::selection, SelectionContext{element, text, range, contextPid}, {}};
        // A stand-in for an embedded object is not the user's text.
        if (Platform::holdsEmbeddedObject(text)) {
            result.sign = "embedded-object";
        } else if (bounding) {
            // The caret sits at one end of a selection; a range elsewhere was counted wrong (a
            // browser's range shifted by the emoji before it).
            const std::int64_t* caret =
                facts.size() > 2 && facts[2] ? std::get_if<std::int64_t>(&*facts[2]) : nullptr;
            if (caret && *caret != range->location && *caret != range->location + range->length) {
                result.sign = "caret-disagrees range=" + std::to_string(range->location) + ":" +
                              std::to_string(range->length) + " caret=" + std::to_string(*caret);
            }
            result.bounded = caret != nullptr;
        }
        return result;
    };
    // The text comes with its range where the element tells it, so a replacement can splice
    // exactly that span and the caller knows where the text sits.
    auto read = ax.copyAttributes(
        *element, {AccessibleAttribute::selectedText, AccessibleAttribute::selectedTextRange});
    read.resize(2);
    const std::string* selectedText = read[0] ? std::get_if<std::string>(&*read[0]) : nullptr;
    std::optional<Platform::AccessibleValue>& rangeValue = read[1];
    if (selectedText && !selectedText->empty()) {
        std::optional<TextRange> range;
        if (const auto* selected = rangeValue ? std::get_if<AccessibleTextRange>(&*rangeValue) : nullptr;
            selected && selected->length > 0) {
            range = TextRange{selected->location, selected->length};
        }
        return selection(*selectedText, range);
    }
    if (auto text = selectedTextUsingTextMarkerRange(*element); text && !text->empty()) {
        return selection(*text, std::nullopt);
    }
    if (!rangeValue) {
        return ProbeResult{ProbeKind::failure, {}, ":missing_selected_text_range", {}, element};
    }
    const auto* range = std::get_if<AccessibleTextRange>(&*rangeValue);
    if (range == nullptr) {
        return ProbeResult{ProbeKind::failure, {}, ":invalid_selected_text_range_value", {}, element};
    }
    const TextRange selected{range->location, range->length};
    if (range->length == 0) {
        if (isLikelyInsertionTarget(*element)) {
            if (selectionMayBeHidden(*element, contextPid)) {
                return ProbeResult{
                    ProbeKind::untoldSelection, {}, elementDescriptor(*element) + " selection-untold"};
            }
            return ProbeResult{
                ProbeKind::insertionPoint, SelectionContext{element, "", selected, contextPid}, {}};
        }
        return ProbeResult{ProbeKind::failure, {}, ":zero_length_range_not_insertion_target", {}, element};
    }
    std::optional<std::string> text;
    std::string source = "none";
    if ((text = axCopyParameterizedAttribute<std::string>(
             ax, *element, AccessibleParameterizedAttribute::stringForRange, *range))) {
        source = "ax_string_for_range";
    } else if ((text = axCopyParameterizedAttribute<std::string>(
                    ax, *element, AccessibleParameterizedAttribute::attributedStringForRange, *range))) {
        source = "ax_attributed_string_for_range";
    } else if (auto value = axCopyAttribute<std::string>(ax, *element, AccessibleAttribute::value)) {
        const QString valueText = QString::fromStdString(*value);
        if (range->location >= 0 && range->length > 0 &&
            valueText.size() >= range->location + range->length) {
            text =
                valueText.mid(static_cast<qsizetype>(range->location), static_cast<qsizetype>(range->length))
                    .toStdString();
            source = "ax_value_slice";
        }
    }
    if (!text) {
        if ((text = selectedTextUsingTextMarkerRange(*element))) {
            source = "ax_text_marker_range";
        }
    }
    if (text && !text->empty()) {
        return selection(*text, selected);
    }
    return ProbeResult{ProbeKind::failure,
                       {},
                       ":range_text_unavailable source=" + source +
                           " range=" + std::to_string(range->location) + ":" + std::to_string(range->length),
                       {},
                       element};
}

// A spreadsheet's cell editor tells where its caret is but not what is selected; a slide's text
// box, entered with Return, tells neither the keys' selection nor their caret. LibreOffice keeps
// PRIMARY there after the selection collapses. So PRIMARY's text found in the element may be the
// selection or may be stale, and the caret may be where editing began: the selection is not
// read, and nothing is written at that caret.
bool SelectionService::selectionMayBeHidden(const AccessibleElement& element, std::int32_t targetPid) {
    auto& ax = platform_.accessibility;
    if (!axCopyAttribute<bool>(ax, element, AccessibleAttribute::selectionUntold).value_or(false)) {
        return false;
    }
    const auto primary = primaryOfTarget(targetPid);
    const auto value = axCopyAttribute<std::string>(ax, element, AccessibleAttribute::value);
    if (!primary || !value) {
        return false;
    }
    return value->find(*primary) != std::string::npos;
}

std::optional<std::string>
SelectionService::selectedTextUsingTextMarkerRange(const AccessibleElement& element) {
    auto& ax = platform_.accessibility;
    auto markers = ax.copyAttribute(element, AccessibleAttribute::selectedTextMarkerRange);
    if (!markers) {
        return std::nullopt;
    }
    return axCopyParameterizedAttribute<std::string>(
        ax, element, AccessibleParameterizedAttribute::stringForTextMarkerRange, *markers);
}

bool SelectionService::isLikelyInsertionTarget(const AccessibleElement& element) {
    auto& ax = platform_.accessibility;
    if (axCopyAttribute<bool>(ax, element, AccessibleAttribute::editable).value_or(false)) {
        return true;
    }
    if (auto role = axCopyAttribute<std::string>(ax, element, AccessibleAttribute::role);
        role && textEntryRoles().count(*role) != 0) {
        return true;
    }
    return ax.isAttributeSettable(element, AccessibleAttribute::selectedTextRange);
}

std::string SelectionService::elementDescriptor(const AccessibleElement& element) {
    auto& ax = platform_.accessibility;
    auto facts = ax.copyAttributes(element, {AccessibleAttribute::role, AccessibleAttribute::subrole});
    facts.resize(2);
    auto text = [&facts](std::size_t index, const char* absent) {
        const std::string* value = facts[index] ? std::get_if<std::string>(&*facts[index]) : nullptr;
        return value ? *value : std::string(absent);
    };
    return "pid=" + std::to_string(ax.processID(element).value_or(0)) + " role=" + text(0, "unknown") +
           " subrole=" + text(1, "none");
}

} // namespace Vellicor
