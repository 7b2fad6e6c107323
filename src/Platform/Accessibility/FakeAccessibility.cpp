/*
 * Keeps an in-memory element tree for tests. Each Node holds only an identity and a pid.
 * Everything a node answers lives in a NodeState kept in states_ under the node's address, so
 * every read, write and action goes through stateOf. The test builds the tree with makeNode,
 * application, set and addChild, and shapes the answers with the settable, write-behaviour,
 * garbling, action and unanswering setters. The code under test then goes through the
 * Accessibility overrides, which count calls and reads, log writes and record unanswering
 * processes. One recursive mutex guards all state, so a method that locks may call another that
 * locks, and hooks, parameterized answers and action effects run after it is released.
 */
#include "Platform/Accessibility/FakeAccessibility.h"

#include <QString>

namespace Platform {

FakeAccessibility::FakeAccessibility() {
    // The system-wide node is made with pid 0 and, like every node from makeNode, has a state
    // entry from the start.
    systemWide_ = makeNode(0);
}

FakeAccessibility::NodeState* FakeAccessibility::stateOf(const AccessibleElement& element) {
    // An element that is not a Node casts to null and finds no state unless something was stored
    // under a null node; callers treat a null state as an unknown element.
    auto found = states_.find(dynamic_cast<const Node*>(&element));
    return found == states_.end() ? nullptr : &found->second;
}

const FakeAccessibility::NodeState* FakeAccessibility::stateOf(const AccessibleElement& element) const {
    auto found = states_.find(dynamic_cast<const Node*>(&element));
    return found == states_.end() ? nullptr : &found->second;
}

// Only Nodes can go unanswered, judged by pid, so pid 0 (the system-wide node included) is
// affected only if pid 0 was set unanswering. Each hit records the pid for leftUnanswered.
bool FakeAccessibility::goesUnanswered(const AccessibleElement& element) {
    const auto* node = dynamic_cast<const Node*>(&element);
    if (node == nullptr || unanswering_.count(node->pid()) == 0) {
        return false;
    }
    unanswered_.insert(node->pid());
    return true;
}

bool FakeAccessibility::isEnabled() {
    std::lock_guard lock(mutex_);
    return enabled_;
}

bool FakeAccessibility::requestEnabled() {
    std::lock_guard lock(mutex_);
    ++enableRequests_;
    // Every request is counted, refused or not. The answer is the resulting switch, so a refusing
    // fake still answers true when setEnabled turned it on earlier.
    if (!refusesEnabling_) {
        enabled_ = true;
    }
    return enabled_;
}

void FakeAccessibility::setRefusesEnabling(bool refuses) {
    std::lock_guard lock(mutex_);
    refusesEnabling_ = refuses;
}

void FakeAccessibility::setEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
}

AccessibleElementRef FakeAccessibility::systemWideElement() {
    return systemWide_;
}

AccessibleElementRef FakeAccessibility::applicationElement(std::int32_t pid) {
    return application(pid);
}

FakeAccessibility::NodeRef FakeAccessibility::application(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    // The same node comes back for a pid every time, and the first request makes it; the recursive
    // mutex lets makeNode lock again inside this lock.
    auto found = applications_.find(pid);
    if (found != applications_.end()) {
        return found->second;
    }
    NodeRef node = makeNode(pid);
    applications_[pid] = node;
    return node;
}

FakeAccessibility::NodeRef FakeAccessibility::makeNode(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    auto node = std::make_shared<Node>(pid);
    // operator[] gives the node an empty state, so stateOf finds it before the test sets anything.
    states_[node.get()];
    // Keeping every node alive here stops its address, the key in states_, from being reused by a
    // later node.
    nodes_.push_back(node);
    return node;
}

FakeAccessibility::NodeRef FakeAccessibility::makeNodeWithoutPid() {
    std::lock_guard lock(mutex_);
    NodeRef node = makeNode(0);
    // The node still stores pid 0, but processID answers absent for it.
    states_[node.get()].hasPid = false;
    return node;
}

std::optional<std::int32_t> FakeAccessibility::processID(const AccessibleElement& element) {
    std::lock_guard lock(mutex_);
    ++calls_;
    ++reads_;
    // goesUnanswered is not consulted, so the pid of a process set unanswering is still answered;
    // this counts as one call and one read.
    const NodeState* state = stateOf(element);
    if (state == nullptr || !state->hasPid) {
        return std::nullopt;
    }
    return dynamic_cast<const Node&>(element).pid();
}

void FakeAccessibility::setReadHook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    readHook_ = std::move(hook);
}

std::optional<AccessibleValue> FakeAccessibility::copyAttribute(const AccessibleElement& element,
                                                                AccessibleAttribute attribute) {
    // One call here; the read is counted in readAttribute.
    ++calls_;
    return readAttribute(element, attribute);
}

std::vector<std::optional<AccessibleValue>>
FakeAccessibility::copyAttributes(const AccessibleElement& element,
                                  const std::vector<AccessibleAttribute>& attributes) {
    // The whole batch counts as one call but each attribute as one read, and the hook runs once
    // per attribute: asking three attributes adds 1 to callCount and 3 to readCount.
    ++calls_;
    std::vector<std::optional<AccessibleValue>> answers;
    for (const AccessibleAttribute attribute : attributes) {
        answers.push_back(readAttribute(element, attribute));
    }
    return answers;
}

std::optional<AccessibleValue> FakeAccessibility::readAttribute(const AccessibleElement& element,
                                                                AccessibleAttribute attribute) {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        // The hook is copied under the lock and run after it is released, so a hook that takes
        // time does not hold up other threads' calls.
        hook = readHook_;
    }
    if (hook) {
        hook();
    }
    std::lock_guard lock(mutex_);
    ++reads_;
    const NodeState* state = stateOf(element);
    // An unknown element and an unanswering process both answer absent; the read is counted either
    // way.
    if (state == nullptr || goesUnanswered(element)) {
        return std::nullopt;
    }
    auto found = state->attributes.find(attribute);
    if (found == state->attributes.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<AccessibleValue>
FakeAccessibility::copyParameterizedAttribute(const AccessibleElement& element,
                                              AccessibleParameterizedAttribute attribute,
                                              const AccessibleValue& parameter) {
    std::function<std::optional<AccessibleValue>(const AccessibleValue&)> answer;
    {
        std::lock_guard lock(mutex_);
        ++calls_;
        ++reads_;
        const NodeState* state = stateOf(element);
        if (state == nullptr || goesUnanswered(element)) {
            return std::nullopt;
        }
        auto found = state->parameterized.find(attribute);
        if (found == state->parameterized.end()) {
            return std::nullopt;
        }
        // The answer function is copied out and called only after the lock is released. A missing
        // state, an unanswering process or an attribute with no answer gives absent without
        // calling anything.
        answer = found->second;
    }
    return answer(parameter);
}

bool FakeAccessibility::isAttributeSettable(const AccessibleElement& element, AccessibleAttribute attribute) {
    std::lock_guard lock(mutex_);
    ++calls_;
    ++reads_;
    const NodeState* state = stateOf(element);
    // The null check comes first, so only known elements are counted as unanswered. Being settable
    // says nothing about whether a write applies; writeBehaviour decides that.
    return state != nullptr && !goesUnanswered(element) && state->settable.count(attribute) != 0;
}

AccessibilityError FakeAccessibility::setAttribute(const AccessibleElement& element,
                                                   AccessibleAttribute attribute,
                                                   const AccessibleValue& value) {
    std::lock_guard lock(mutex_);
    NodeState* state = stateOf(element);
    const std::string* text = std::get_if<std::string>(&value);
    const auto* range = std::get_if<AccessibleTextRange>(&value);
    // selectedTextRange needs a range value and every other attribute a string. A wrong kind or an
    // unknown element is illegalArgument before anything is logged.
    if (state == nullptr ||
        (attribute == AccessibleAttribute::selectedTextRange ? range == nullptr : text == nullptr)) {
        return AccessibilityError::illegalArgument;
    }
    // An unanswering process answers cannotComplete, and the write is not logged.
    if (goesUnanswered(element)) {
        return AccessibilityError::cannotComplete;
    }
    // Every write that gets this far is logged, including writes that are then refused, ignored or
    // out of range, so a test sees each attempt, as in "selectedTextRange=2,3".
    if (range != nullptr) {
        writes_.push_back("selectedTextRange=" + std::to_string(range->location) + "," +
                          std::to_string(range->length));
    } else {
        writes_.push_back((attribute == AccessibleAttribute::value ? "value=" : "selectedText=") + *text);
    }
    auto behaviour = state->writeBehaviour.find(attribute);
    // With no behaviour set for the attribute, the write fails as unsupported; apply must be asked
    // for.
    if (behaviour == state->writeBehaviour.end() || behaviour->second == WriteBehaviour::fail) {
        return AccessibilityError::attributeUnsupported;
    }
    // Answers success but changes nothing and does not use up a garbled write.
    if (behaviour->second == WriteBehaviour::ignoreButAnswerSuccess) {
        return AccessibilityError::success;
    }
    std::string written = text != nullptr ? *text : std::string();
    // operator[] makes a zero count for an attribute never garbled. While the count lasts, each
    // text write stores its text twice: writing "ab" with a count of 1 stores "abab" and leaves 0.
    // Range writes neither garble nor use up the count.
    if (int& garbled = state->garbledWrites[attribute]; text != nullptr && garbled > 0) {
        --garbled;
        written += *text;
    }
    if (range != nullptr) {
        auto current = state->attributes.find(AccessibleAttribute::value);
        const QString valueText = current == state->attributes.end()
                                      ? QString()
                                      : QString::fromStdString(std::get<std::string>(current->second));
        // The range is checked against the value's length in UTF-16 units, as QString counts them,
        // and a missing value counts as empty. For "héllo" (5 units), {3,2} fits and {4,2} is
        // illegalArgument, though the write is already logged.
        if (range->location < 0 || range->length < 0 || range->location + range->length > valueText.size()) {
            return AccessibilityError::illegalArgument;
        }
        // A valid range also sets selectedText to the text it covers, cut from the value in UTF-16
        // units and stored back as UTF-8.
        state->attributes[AccessibleAttribute::selectedTextRange] = *range;
        state->attributes[AccessibleAttribute::selectedText] =
            valueText.mid(static_cast<qsizetype>(range->location), static_cast<qsizetype>(range->length))
                .toStdString();
    } else if (attribute == AccessibleAttribute::value) {
        // Writing the value leaves any stored range and selected text as they were.
        state->attributes[AccessibleAttribute::value] = written;
    } else if (attribute == AccessibleAttribute::selectedText) {
        // Replace the selected range of the value, the way an editor does.
        auto current = state->attributes.find(AccessibleAttribute::value);
        auto range = state->attributes.find(AccessibleAttribute::selectedTextRange);
        if (current != state->attributes.end() && range != state->attributes.end()) {
            QString valueText = QString::fromStdString(std::get<std::string>(current->second));
            const auto selected = std::get<AccessibleTextRange>(range->second);
            // The range is replaced in UTF-16 units and the caret lands after the inserted text
            // with nothing selected: value "hello" with range {1,3}, written "XY", becomes "hXYo"
            // with range {3,0}.
            valueText.replace(static_cast<qsizetype>(selected.location),
                              static_cast<qsizetype>(selected.length), QString::fromStdString(written));
            current->second = valueText.toStdString();
            range->second =
                AccessibleTextRange{selected.location + QString::fromStdString(written).size(), 0};
        }
        // selectedText is cleared whether or not a value and a range were there to edit; without
        // both, the value is left unchanged.
        state->attributes[AccessibleAttribute::selectedText] = std::string();
    }
    return AccessibilityError::success;
}

AccessibilityError FakeAccessibility::performAction(const AccessibleElement& element, AccessibleAction) {
    std::function<void()> effect;
    AccessibilityError result;
    {
        std::lock_guard lock(mutex_);
        // presses counts every press a known, answering node gets, failing ones too; the default
        // result is actionUnsupported.
        NodeState* state = stateOf(element);
        if (state == nullptr) {
            return AccessibilityError::invalidElement;
        }
        if (goesUnanswered(element)) {
            return AccessibilityError::cannotComplete;
        }
        ++state->presses;
        result = state->actionResult;
        effect = state->actionEffect;
    }
    // The effect runs outside the lock and only on success.
    if (result == AccessibilityError::success && effect) {
        effect();
    }
    return result;
}

void FakeAccessibility::setMessagingTimeout(const AccessibleElement& element, double seconds) {
    std::lock_guard lock(mutex_);
    // Unknown elements are ignored, and the seconds are only stored for messagingTimeout to
    // report.
    if (NodeState* state = stateOf(element)) {
        state->timeout = seconds;
    }
}

bool FakeAccessibility::writesSelectionInOneUndoStep(const AccessibleElement& element) {
    std::lock_guard lock(mutex_);
    const NodeState* state = stateOf(element);
    // False for unknown elements and, unless set, for known ones.
    return state != nullptr && state->writesInOneUndoStep;
}

void FakeAccessibility::setWritesInOneUndoStep(const NodeRef& node, bool oneStep) {
    std::lock_guard lock(mutex_);
    // operator[] makes a state for a node never registered, so this and the other builder setters
    // also work on nodes not made by makeNode.
    states_[node.get()].writesInOneUndoStep = oneStep;
}

void FakeAccessibility::setAnswerDeadline(const AccessibleElement& element, double seconds) {
    std::lock_guard lock(mutex_);
    if (NodeState* state = stateOf(element)) {
        state->answerDeadline = seconds;
    }
}

bool FakeAccessibility::leftUnanswered(const AccessibleElement& element) {
    std::lock_guard lock(mutex_);
    const auto* node = dynamic_cast<const Node*>(&element);
    // Reported by pid, so once any node of a process went unanswered, every node of that process
    // reports true.
    return node != nullptr && unanswered_.count(node->pid()) != 0;
}

void FakeAccessibility::setUnanswering(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    // The set only grows; no call takes a pid back out.
    unanswering_.insert(pid);
}

void FakeAccessibility::set(const NodeRef& node, AccessibleAttribute attribute, AccessibleValue value) {
    std::lock_guard lock(mutex_);
    states_[node.get()].attributes[attribute] = std::move(value);
}

void FakeAccessibility::setParameterized(
    const NodeRef& node, AccessibleParameterizedAttribute attribute,
    std::function<std::optional<AccessibleValue>(const AccessibleValue&)> answer) {
    std::lock_guard lock(mutex_);
    states_[node.get()].parameterized[attribute] = std::move(answer);
}

void FakeAccessibility::addChild(const NodeRef& parent, const NodeRef& child) {
    std::lock_guard lock(mutex_);
    // A children attribute holding anything but a list of elements, including the default value
    // operator[] makes, is first replaced by an empty list. A child added twice is listed twice,
    // and a child added to a second parent stays in the first parent's list while its parent
    // points to the second.
    auto& children = states_[parent.get()].attributes[AccessibleAttribute::children];
    if (!std::holds_alternative<std::vector<AccessibleElementRef>>(children)) {
        children = std::vector<AccessibleElementRef>{};
    }
    std::get<std::vector<AccessibleElementRef>>(children).push_back(child);
    states_[child.get()].attributes[AccessibleAttribute::parent] = AccessibleElementRef(parent);
}

void FakeAccessibility::setSettable(const NodeRef& node, AccessibleAttribute attribute, bool settable) {
    std::lock_guard lock(mutex_);
    if (settable) {
        states_[node.get()].settable.insert(attribute);
    } else {
        states_[node.get()].settable.erase(attribute);
    }
}

void FakeAccessibility::setWriteBehaviour(const NodeRef& node, AccessibleAttribute attribute,
                                          WriteBehaviour behaviour) {
    std::lock_guard lock(mutex_);
    states_[node.get()].writeBehaviour[attribute] = behaviour;
}

void FakeAccessibility::garbleNextWrites(const NodeRef& node, AccessibleAttribute attribute, int count) {
    std::lock_guard lock(mutex_);
    // Replaces any remaining count rather than adding to it.
    states_[node.get()].garbledWrites[attribute] = count;
}

void FakeAccessibility::setActionResult(const NodeRef& node, AccessibilityError result,
                                        std::function<void()> effect) {
    std::lock_guard lock(mutex_);
    // A later call replaces both the result and the effect; the default empty effect clears an
    // earlier one.
    states_[node.get()].actionResult = result;
    states_[node.get()].actionEffect = std::move(effect);
}

std::vector<std::string> FakeAccessibility::writes() const {
    std::lock_guard lock(mutex_);
    // Returned as a copy taken under the lock, so the test can read it while writes go on.
    return writes_;
}

int FakeAccessibility::pressCount(const NodeRef& node) const {
    std::lock_guard lock(mutex_);
    auto found = states_.find(node.get());
    // 0 for a node with no state.
    return found == states_.end() ? 0 : found->second.presses;
}

double FakeAccessibility::messagingTimeout(const NodeRef& node) const {
    std::lock_guard lock(mutex_);
    auto found = states_.find(node.get());
    // 0 for a node with no state and for one never given a timeout; answerDeadline below answers
    // the same way.
    return found == states_.end() ? 0 : found->second.timeout;
}

double FakeAccessibility::answerDeadline(const NodeRef& node) const {
    std::lock_guard lock(mutex_);
    auto found = states_.find(node.get());
    return found == states_.end() ? 0 : found->second.answerDeadline;
}

} // namespace Platform
