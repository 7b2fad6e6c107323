#pragma once

#include "Platform/Accessibility/Accessibility.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>

namespace Platform {

// An element tree held in memory. Each node answers the attributes the test gives it; writes
// either apply, answer success without changing anything (as some toolkits do), or fail.
class FakeAccessibility final : public Accessibility {
public:
    class Node final : public AccessibleElement, public std::enable_shared_from_this<Node> {
    public:
        explicit Node(std::int32_t pid) : pid_(pid) {}
        std::uintptr_t identity() const override { return reinterpret_cast<std::uintptr_t>(this); }
        std::int32_t pid() const { return pid_; }

    private:
        friend class FakeAccessibility;
        std::int32_t pid_;
    };
    using NodeRef = std::shared_ptr<Node>;

    enum class WriteBehaviour { apply, ignoreButAnswerSuccess, fail };

    FakeAccessibility();

    bool isEnabled() override;
    bool requestEnabled() override;
    AccessibleElementRef systemWideElement() override;
    AccessibleElementRef applicationElement(std::int32_t pid) override;
    std::optional<std::int32_t> processID(const AccessibleElement& element) override;
    std::optional<AccessibleValue> copyAttribute(const AccessibleElement& element,
                                                 AccessibleAttribute attribute) override;
    std::vector<std::optional<AccessibleValue>>
    copyAttributes(const AccessibleElement& element,
                   const std::vector<AccessibleAttribute>& attributes) override;
    std::optional<AccessibleValue> copyParameterizedAttribute(const AccessibleElement& element,
                                                              AccessibleParameterizedAttribute attribute,
                                                              const AccessibleValue& parameter) override;
    bool isAttributeSettable(const AccessibleElement& element, AccessibleAttribute attribute) override;
    AccessibilityError setAttribute(const AccessibleElement& element, AccessibleAttribute attribute,
                                    const AccessibleValue& value) override;
    AccessibilityError performAction(const AccessibleElement& element, AccessibleAction action) override;
    bool writesSelectionInOneUndoStep(const AccessibleElement& element) override;
    void setMessagingTimeout(const AccessibleElement& element, double seconds) override;
    void setAnswerDeadline(const AccessibleElement& element, double seconds) override;
    bool leftUnanswered(const AccessibleElement& element) override;

    // Building the tree.
    void setEnabled(bool enabled);
    // requestEnabled() leaves the switch off (no accessibility bus to switch on).
    void setRefusesEnabling(bool refuses);
    int enableRequestCount() const { return enableRequests_; }
    NodeRef systemWide() const { return systemWide_; }
    NodeRef application(std::int32_t pid); // made on first use
    NodeRef makeNode(std::int32_t pid);
    // A node whose pid cannot be read.
    NodeRef makeNodeWithoutPid();
    void set(const NodeRef& node, AccessibleAttribute attribute, AccessibleValue value);
    void setParameterized(const NodeRef& node, AccessibleParameterizedAttribute attribute,
                          std::function<std::optional<AccessibleValue>(const AccessibleValue&)> answer);
    // Sets the node's parent and adds it to the parent's children.
    void addChild(const NodeRef& parent, const NodeRef& child);
    void setSettable(const NodeRef& node, AccessibleAttribute attribute, bool settable);
    void setWriteBehaviour(const NodeRef& node, AccessibleAttribute attribute, WriteBehaviour behaviour);
    // The next count text writes of the attribute answer success but land wrong, as a write at
    // offsets counted in another unit does: the text written goes in twice.
    void garbleNextWrites(const NodeRef& node, AccessibleAttribute attribute, int count);
    // Whether the node's selected text is written in one undo step: not unless told, as on AT-SPI.
    void setWritesInOneUndoStep(const NodeRef& node, bool oneStep);
    void setActionResult(const NodeRef& node, AccessibilityError result, std::function<void()> effect = {});

    // From now on the process answers no call, as one whose main loop hangs: every call on its
    // nodes (its application element too) answers absent and counts as unanswered. Its pid is
    // still known, as the bus itself tells it.
    void setUnanswering(std::int32_t pid);

    // Runs at every attribute read, before it is answered: a test moves its clock on there, as
    // each round trip to a real application takes time.
    void setReadHook(std::function<void()> hook);

    // Observations.
    // Facts read (each attribute, pid or settable flag asked), and the calls that asked them: a
    // backend hands each call over to its own thread, however many attributes it asks.
    int readCount() const { return reads_; }
    int callCount() const { return calls_; }
    // "value=TEXT", "selectedText=TEXT" or "selectedTextRange=LOCATION,LENGTH".
    std::vector<std::string> writes() const;
    int pressCount(const NodeRef& node) const;
    double messagingTimeout(const NodeRef& node) const;
    // Seconds the last answer deadline set on the node gave; 0 for none.
    double answerDeadline(const NodeRef& node) const;

private:
    struct NodeState {
        std::map<AccessibleAttribute, AccessibleValue> attributes;
        std::map<AccessibleParameterizedAttribute,
                 std::function<std::optional<AccessibleValue>(const AccessibleValue&)>>
            parameterized;
        std::set<AccessibleAttribute> settable;
        std::map<AccessibleAttribute, WriteBehaviour> writeBehaviour;
        std::map<AccessibleAttribute, int> garbledWrites;
        AccessibilityError actionResult = AccessibilityError::actionUnsupported;
        std::function<void()> actionEffect;
        int presses = 0;
        double timeout = 0;
        double answerDeadline = 0;
        bool writesInOneUndoStep = false;
        bool hasPid = true;
    };
    NodeState* stateOf(const AccessibleElement& element);
    const NodeState* stateOf(const AccessibleElement& element) const;
    std::optional<AccessibleValue> readAttribute(const AccessibleElement& element,
                                                 AccessibleAttribute attribute);
    // Whether a call on the element goes unanswered; counts it. Under the lock.
    bool goesUnanswered(const AccessibleElement& element);

    mutable std::recursive_mutex mutex_;
    bool enabled_ = true;
    bool refusesEnabling_ = false;
    std::atomic<int> enableRequests_{0};
    NodeRef systemWide_;
    std::map<std::int32_t, NodeRef> applications_;
    std::map<const Node*, NodeState> states_;
    std::vector<NodeRef> nodes_;
    std::vector<std::string> writes_;
    std::atomic<int> reads_{0};
    std::atomic<int> calls_{0};
    std::function<void()> readHook_;
    std::set<std::int32_t> unanswering_;
    std::set<std::int32_t> unanswered_; // processes that left a call unanswered
};

} // namespace Platform
