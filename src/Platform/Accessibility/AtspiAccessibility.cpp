#include "Platform/Accessibility/AtspiAccessibility.h"

#include "Platform/Accessibility/AccessibilityBusStatus.h"
#include "Platform/Accessibility/TextOffsets.h"

#include <atomic>
#include <atspi/atspi.h>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace Platform {

namespace {

constexpr int defaultTimeoutMs = 1000;
// How long a caller waits beyond the element's time-out for calls queued before its own.
constexpr int queueMarginMs = 250;
// Bounds of the tree walks that stand in for missing Collection support.
constexpr int walkNodeCap = 3000;
constexpr int childListCap = 1000;

struct ErrorSlot {
    GError* error = nullptr;
    ~ErrorSlot() {
        if (error) {
            g_error_free(error);
        }
    }
    GError** out() {
        if (error) {
            g_error_free(error);
            error = nullptr;
        }
        return &error;
    }
    bool failed() const { return error != nullptr; }
};

// Owns one GObject reference.
template <typename T> struct Ref {
    T* object = nullptr;
    Ref() = default;
    explicit Ref(T* owned) : object(owned) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : object(other.object) { other.object = nullptr; }
    Ref& operator=(Ref&& other) noexcept {
        std::swap(object, other.object);
        return *this;
    }
    ~Ref() {
        if (object) {
            g_object_unref(object);
        }
    }
    T* get() const { return object; }
    T* release() {
        T* owned = object;
        object = nullptr;
        return owned;
    }
    explicit operator bool() const { return object != nullptr; }
};

using AccessibleRef = Ref<AtspiAccessible>;

std::string takeString(gchar* text) {
    if (text == nullptr) {
        return {};
    }
    std::string result(text);
    g_free(text);
    return result;
}

bool hasState(AtspiAccessible* object, AtspiStateType state) {
    Ref<AtspiStateSet> states(atspi_accessible_get_state_set(object));
    return states && atspi_state_set_contains(states.get(), state);
}

std::optional<AtspiRole> roleOf(AtspiAccessible* object) {
    ErrorSlot error;
    AtspiRole role = atspi_accessible_get_role(object, error.out());
    if (error.failed()) {
        return std::nullopt;
    }
    return role;
}

std::vector<AccessibleRef> childrenOf(AtspiAccessible* object) {
    std::vector<AccessibleRef> children;
    ErrorSlot error;
    gint count = atspi_accessible_get_child_count(object, error.out());
    if (error.failed() || count <= 0) {
        return children;
    }
    count = std::min(count, childListCap);
    for (gint index = 0; index < count; ++index) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(object, index, error.out());
        if (child != nullptr) {
            children.emplace_back(child);
        }
    }
    return children;
}

// The text up to the code point offset end (all of it for -1).
std::optional<std::string> fullText(AtspiAccessible* object, gint end = -1) {
    Ref<AtspiText> text(atspi_accessible_get_text_iface(object));
    if (!text) {
        return std::nullopt;
    }
    ErrorSlot error;
    gchar* contents = atspi_text_get_text(text.get(), 0, end, error.out());
    if (error.failed()) {
        g_free(contents);
        return std::nullopt;
    }
    return takeString(contents);
}

// The selection (or the caret as an empty range) in code points.
std::optional<std::pair<gint, gint>> selectionOffsets(AtspiAccessible* object) {
    Ref<AtspiText> text(atspi_accessible_get_text_iface(object));
    if (!text) {
        return std::nullopt;
    }
    ErrorSlot error;
    gint count = atspi_text_get_n_selections(text.get(), error.out());
    if (!error.failed() && count > 0) {
        AtspiRange* range = atspi_text_get_selection(text.get(), 0, error.out());
        if (range != nullptr) {
            std::pair<gint, gint> offsets{std::min(range->start_offset, range->end_offset),
                                          std::max(range->start_offset, range->end_offset)};
            g_free(range);
            if (!error.failed() && offsets.first >= 0) {
                return offsets;
            }
        }
    }
    gint caret = atspi_text_get_caret_offset(text.get(), error.out());
    if (error.failed() || caret < 0) {
        return std::nullopt;
    }
    return std::make_pair(caret, caret);
}

// A D-Bus failure (no answer in time, the application gone) against a plain "no".
AccessibilityError errorFor(const ErrorSlot& error) {
    return error.error != nullptr ? AccessibilityError::cannotComplete : AccessibilityError::failure;
}

} // namespace

std::optional<MenuShortcut> menuShortcutFromKeyBinding(std::string_view binding) {
    const std::size_t separator = binding.rfind(';');
    std::string_view accelerator =
        separator == std::string_view::npos ? binding : binding.substr(separator + 1);
    MenuShortcut shortcut;
    bool primary = false;
    while (!accelerator.empty() && accelerator.front() == '<') {
        const std::size_t close = accelerator.find('>');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        std::string_view name = accelerator.substr(1, close - 1);
        if (name == "Primary" || name == "Control" || name == "Ctrl" || name == "Ctl") {
            primary = true;
        } else if (name == "Shift" || name == "Shft") {
            shortcut.modifiers |= MenuItemModifiers::shift;
        } else if (name == "Alt" || name == "Mod1") {
            shortcut.modifiers |= MenuItemModifiers::alt;
        }
        accelerator.remove_prefix(close + 1);
    }
    if (accelerator.empty()) {
        return std::nullopt;
    }
    if (!primary) {
        shortcut.modifiers |= MenuItemModifiers::noPrimary;
    }
    shortcut.key = std::string(accelerator);
    return shortcut;
}

// One handle. Object handles own a libatspi reference, given back on the worker.
class AtspiElement final : public AccessibleElement {
public:
    enum class Kind { systemWide, application, object };

    AtspiElement(Kind kind, std::int32_t pid, AtspiAccessible* object,
                 std::weak_ptr<AtspiAccessibility::Worker> worker);
    ~AtspiElement() override;

    std::uintptr_t identity() const override {
        return object ? reinterpret_cast<std::uintptr_t>(object) : reinterpret_cast<std::uintptr_t>(this);
    }

    Kind kind;
    std::int32_t pid;
    AtspiAccessible* object;
    mutable std::atomic<int> timeoutMs{defaultTimeoutMs};
    std::weak_ptr<AtspiAccessibility::Worker> worker;
};

class AtspiAccessibility::Worker : public std::enable_shared_from_this<Worker> {
public:
    explicit Worker(std::int32_t ownPid) : ownPid_(ownPid) {}

    void start(bool usable) {
        usable_ = usable;
        if (usable_) {
            thread_ = std::thread([this] { loop(); });
        }
    }

    void stop() {
        if (!thread_.joinable()) {
            return;
        }
        post([this] { stopping_ = true; });
        thread_.join();
    }

    // Runs job on the worker and waits for it at most timeoutMs plus the queue margin.
    template <typename Result> std::optional<Result> run(std::function<Result()> job, int timeoutMs) {
        if (!usable_ || failed_) {
            return std::nullopt;
        }
        struct Call {
            std::mutex mutex;
            std::condition_variable done;
            std::optional<Result> result;
            bool finished = false;
            bool abandoned = false;
        };
        auto call = std::make_shared<Call>();
        post([this, call, job = std::move(job), timeoutMs] {
            {
                std::lock_guard lock(call->mutex);
                if (call->abandoned) {
                    return;
                }
            }
            std::optional<Result> result;
            if (ensureConnected()) {
                jobDeadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
                ++jobs_;
                atspi_set_timeout(timeoutMs, timeoutMs);
                result = job();
            }
            std::lock_guard lock(call->mutex);
            call->result = std::move(result);
            call->finished = true;
            call->done.notify_all();
        });
        std::unique_lock lock(call->mutex);
        if (!call->done.wait_for(lock, std::chrono::milliseconds(timeoutMs + queueMarginMs),
                                 [&] { return call->finished; })) {
            call->abandoned = true;
            return std::nullopt;
        }
        return std::move(call->result);
    }

    void post(std::function<void()> job) {
        GSource* source = g_idle_source_new();
        auto* holder = new std::function<void()>(std::move(job));
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            holder, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        g_source_attach(source, g_main_context_default());
        g_source_unref(source);
    }

    bool connected() {
        auto answer = run<bool>([] { return true; }, defaultTimeoutMs);
        return answer.value_or(false);
    }

    std::int32_t ownPid() const { return ownPid_; }

    // Worker side only from here on.
    std::shared_ptr<AtspiElement> wrap(AtspiAccessible* object) {
        if (object == nullptr) {
            return nullptr;
        }
        return std::make_shared<AtspiElement>(AtspiElement::Kind::object, 0, object, weak_from_this());
    }

    AccessibleRef application(std::int32_t pid) {
        if (pid <= 0 || pid == ownPid_ || desktop_ == nullptr) {
            return {};
        }
        for (auto& child : childrenOf(desktop_)) {
            ErrorSlot error;
            if (static_cast<std::int32_t>(atspi_accessible_get_process_id(child.get(), error.out())) == pid &&
                !error.failed()) {
                return std::move(child);
            }
        }
        return {};
    }

    // The window of the application that is active, if any besides ours.
    AccessibleRef activeWindow(std::int32_t* pidOut) {
        if (desktop_ == nullptr) {
            return {};
        }
        for (auto& app : childrenOf(desktop_)) {
            ErrorSlot error;
            auto pid = static_cast<std::int32_t>(atspi_accessible_get_process_id(app.get(), error.out()));
            if (error.failed() || pid == ownPid_) {
                continue;
            }
            for (auto& window : childrenOf(app.get())) {
                if (hasState(window.get(), ATSPI_STATE_ACTIVE)) {
                    if (pidOut) {
                        *pidOut = pid;
                    }
                    return std::move(window);
                }
            }
        }
        return {};
    }

    AccessibleRef activeWindowOf(AtspiAccessible* app) {
        for (auto& window : childrenOf(app)) {
            if (hasState(window.get(), ATSPI_STATE_ACTIVE)) {
                return std::move(window);
            }
        }
        return {};
    }

    // Breadth-first search below root for the first element matching, bounded; menu bars are
    // skipped (closed menus hold neither focus nor selections).
    AccessibleRef findBelow(AtspiAccessible* root, const std::function<bool(AtspiAccessible*)>& matches) {
        std::deque<AccessibleRef> queue;
        queue.emplace_back(AccessibleRef(static_cast<AtspiAccessible*>(g_object_ref(root))));
        int visited = 0;
        // A walk ends with its caller's deadline, so an abandoned one never holds up later calls.
        while (!queue.empty() && visited < walkNodeCap && std::chrono::steady_clock::now() < jobDeadline_) {
            AccessibleRef current = std::move(queue.front());
            queue.pop_front();
            ++visited;
            if (matches(current.get())) {
                return current;
            }
            if (roleOf(current.get()) == ATSPI_ROLE_MENU_BAR) {
                continue;
            }
            for (auto& child : childrenOf(current.get())) {
                queue.push_back(std::move(child));
            }
        }
        return {};
    }

    AccessibleRef focusedIn(AtspiAccessible* window) {
        Ref<AtspiCollection> collection(atspi_accessible_get_collection_iface(window));
        if (collection) {
            Ref<AtspiStateSet> states(atspi_state_set_new(nullptr));
            atspi_state_set_add(states.get(), ATSPI_STATE_FOCUSED);
            Ref<AtspiMatchRule> rule(atspi_match_rule_new(
                states.get(), ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
                ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
            ErrorSlot error;
            GArray* matches = atspi_collection_get_matches(
                collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, error.out());
            if (matches != nullptr) {
                AccessibleRef found;
                for (guint index = 0; index < matches->len; ++index) {
                    AtspiAccessible* match = g_array_index(matches, AtspiAccessible*, index);
                    if (!found && match != nullptr) {
                        found = AccessibleRef(match);
                    } else if (match != nullptr) {
                        g_object_unref(match);
                    }
                }
                g_array_free(matches, TRUE);
                if (found) {
                    return found;
                }
            }
            if (!error.failed()) {
                return {};
            }
        }
        return findBelow(window,
                         [](AtspiAccessible* object) { return hasState(object, ATSPI_STATE_FOCUSED); });
    }

    // An application keeps its focus element while another window is active, but AT-SPI then
    // reports nothing focused: fall back to the element that last took the focus, then to one
    // holding a text selection.
    AccessibleRef focusedElementOf(AtspiAccessible* app, std::int32_t pid) {
        AccessibleRef active = activeWindowOf(app);
        if (active) {
            if (AccessibleRef found = focusedIn(active.get())) {
                return found;
            }
        }
        auto remembered = lastFocused_.find(pid);
        if (remembered != lastFocused_.end()) {
            if (roleOf(remembered->second.get()) &&
                !hasState(remembered->second.get(), ATSPI_STATE_DEFUNCT)) {
                return AccessibleRef(static_cast<AtspiAccessible*>(g_object_ref(remembered->second.get())));
            }
            lastFocused_.erase(remembered);
        }
        return findBelow(app, [](AtspiAccessible* object) {
            auto offsets = selectionOffsets(object);
            return offsets && offsets->second > offsets->first && hasState(object, ATSPI_STATE_FOCUSABLE);
        });
    }

private:
    void loop() {
        GMainContext* context = g_main_context_default();
        if (!g_main_context_acquire(context)) {
            failed_ = true;
            return;
        }
        while (!stopping_) {
            g_main_context_iteration(context, TRUE);
        }
        lastFocused_.clear();
        if (listener_ != nullptr) {
            atspi_event_listener_deregister(listener_, "object:state-changed:focused", nullptr);
            g_object_unref(listener_);
        }
        if (desktop_ != nullptr) {
            g_object_unref(desktop_);
        }
        g_main_context_release(context);
    }

    bool ensureConnected() {
        if (connected_) {
            return true;
        }
        if (initFailed_ || !isAccessibilityBusEnabled()) {
            return false;
        }
        const int status = atspi_init();
        if (status != 0 && status != 1) {
            initFailed_ = true; // libatspi aborts on later calls without a bus
            return false;
        }
        desktop_ = atspi_get_desktop(0);
        if (desktop_ == nullptr) {
            initFailed_ = true;
            return false;
        }
        // The cache mask stays as it is. Without a libatspi main loop every read already goes to
        // the application; a narrower mask (ATSPI_CACHE_NONE) only stops libatspi from recording
        // the states that arrive with an application's object tree, so its reply handler asks for
        // them over the direct connection it is dispatching, and libdbus waits for itself forever.
        listener_ = atspi_event_listener_new(
            [](AtspiEvent* event, void* data) {
                static_cast<Worker*>(data)->noteFocus(event);
                g_boxed_free(ATSPI_TYPE_EVENT, event);
            },
            this, nullptr);
        atspi_event_listener_register(listener_, "object:state-changed:focused", nullptr);
        connected_ = true;
        return true;
    }

    void noteFocus(AtspiEvent* event) {
        if (event->detail1 != 1 || event->source == nullptr) {
            return;
        }
        ErrorSlot error;
        auto pid = static_cast<std::int32_t>(atspi_accessible_get_process_id(event->source, error.out()));
        if (!error.failed() && pid != ownPid_ && pid > 0) {
            lastFocused_[pid] = AccessibleRef(static_cast<AtspiAccessible*>(g_object_ref(event->source)));
        }
    }

public:
    // A selection read as text, kept for a read of its range by the very next job: a reader asks
    // for the text and then for its range, and the range need not ask the application again.
    struct SelectionRead {
        AtspiAccessible* object = nullptr;
        gint start = 0;
        std::int64_t utf16Length = 0;
        std::uint64_t job = 0;
    };
    void noteSelectionRead(AtspiAccessible* object, gint start, std::int64_t utf16Length) {
        selectionRead_ = SelectionRead{object, start, utf16Length, jobs_};
    }
    std::optional<SelectionRead> selectionJustRead(AtspiAccessible* object) const {
        if (selectionRead_ && selectionRead_->object == object && selectionRead_->job + 1 == jobs_) {
            return selectionRead_;
        }
        return std::nullopt;
    }

private:
    std::int32_t ownPid_;
    bool usable_ = false;
    std::atomic<bool> failed_{false};
    std::thread thread_;
    // Worker thread only.
    bool stopping_ = false;
    bool connected_ = false;
    bool initFailed_ = false;
    std::chrono::steady_clock::time_point jobDeadline_;
    std::uint64_t jobs_ = 0;
    std::optional<SelectionRead> selectionRead_;
    AtspiAccessible* desktop_ = nullptr;
    AtspiEventListener* listener_ = nullptr;
    std::map<std::int32_t, AccessibleRef> lastFocused_;
};

AtspiElement::AtspiElement(Kind kind, std::int32_t pid, AtspiAccessible* object,
                           std::weak_ptr<AtspiAccessibility::Worker> worker)
    : kind(kind), pid(pid), object(object), worker(std::move(worker)) {}

AtspiElement::~AtspiElement() {
    if (object == nullptr) {
        return;
    }
    if (auto alive = worker.lock()) {
        AtspiAccessible* owned = object;
        alive->post([owned] { g_object_unref(owned); });
    }
    // Without a worker libatspi is gone with it; the reference is left behind.
}

namespace {

const AtspiElement* asAtspi(const AccessibleElement& element) {
    return dynamic_cast<const AtspiElement*>(&element);
}

AccessibleValue elementList(AtspiAccessibility::Worker& worker, std::vector<AccessibleRef> objects) {
    std::vector<AccessibleElementRef> list;
    for (auto& object : objects) {
        list.push_back(worker.wrap(object.release()));
    }
    return list;
}

std::optional<AccessibleValue> readObjectAttribute(AtspiAccessibility::Worker& worker,
                                                   AtspiAccessible* object, AccessibleAttribute attribute) {
    switch (attribute) {
    case AccessibleAttribute::selectedText: {
        Ref<AtspiText> text(atspi_accessible_get_text_iface(object));
        if (!text) {
            return std::nullopt;
        }
        ErrorSlot error;
        gint count = atspi_text_get_n_selections(text.get(), error.out());
        if (error.failed()) {
            return std::nullopt;
        }
        if (count <= 0) {
            return std::string();
        }
        AtspiRange* range = atspi_text_get_selection(text.get(), 0, error.out());
        if (range == nullptr || error.failed()) {
            g_free(range);
            return std::nullopt;
        }
        gint start = std::min(range->start_offset, range->end_offset);
        gint end = std::max(range->start_offset, range->end_offset);
        g_free(range);
        if (end <= start) {
            return std::string();
        }
        gchar* selected = atspi_text_get_text(text.get(), start, end, error.out());
        if (error.failed()) {
            g_free(selected);
            return std::nullopt;
        }
        std::string result = takeString(selected);
        worker.noteSelectionRead(object, start, utf16OffsetOfCodePoint(result, end - start));
        return result;
    }
    case AccessibleAttribute::selectedTextRange: {
        if (auto read = worker.selectionJustRead(object)) {
            auto before = fullText(object, read->start);
            if (!before) {
                return std::nullopt;
            }
            return AccessibleTextRange{utf16OffsetOfCodePoint(*before, read->start), read->utf16Length};
        }
        auto offsets = selectionOffsets(object);
        if (!offsets) {
            return std::nullopt;
        }
        // Only what comes before the selection's end counts: a long document is not sent whole.
        auto text = fullText(object, offsets->second);
        if (!text) {
            return std::nullopt;
        }
        const std::int64_t location = utf16OffsetOfCodePoint(*text, offsets->first);
        const std::int64_t end = utf16OffsetOfCodePoint(*text, offsets->second);
        return AccessibleTextRange{location, end - location};
    }
    case AccessibleAttribute::value: {
        auto text = fullText(object);
        if (!text) {
            return std::nullopt;
        }
        return *text;
    }
    case AccessibleAttribute::role: {
        auto role = roleOf(object);
        if (!role) {
            return std::nullopt;
        }
        return takeString(atspi_role_get_name(*role));
    }
    case AccessibleAttribute::name: {
        ErrorSlot error;
        std::string name = takeString(atspi_accessible_get_name(object, error.out()));
        if (error.failed() || name.empty()) {
            return std::nullopt;
        }
        return name;
    }
    case AccessibleAttribute::editable:
        return hasState(object, ATSPI_STATE_EDITABLE) && !hasState(object, ATSPI_STATE_READ_ONLY);
    case AccessibleAttribute::enabled:
        return hasState(object, ATSPI_STATE_ENABLED) && hasState(object, ATSPI_STATE_SENSITIVE);
    case AccessibleAttribute::parent: {
        ErrorSlot error;
        AccessibleRef parent(atspi_accessible_get_parent(object, error.out()));
        if (!parent || error.failed() || roleOf(parent.get()) == ATSPI_ROLE_DESKTOP_FRAME) {
            return std::nullopt;
        }
        return AccessibleElementRef(worker.wrap(parent.release()));
    }
    case AccessibleAttribute::children:
        return elementList(worker, childrenOf(object));
    case AccessibleAttribute::visibleChildren: {
        std::vector<AccessibleRef> visible;
        for (auto& child : childrenOf(object)) {
            if (hasState(child.get(), ATSPI_STATE_SHOWING)) {
                visible.push_back(std::move(child));
            }
        }
        return elementList(worker, std::move(visible));
    }
    case AccessibleAttribute::selectedChildren: {
        Ref<AtspiSelection> selection(atspi_accessible_get_selection_iface(object));
        if (!selection) {
            return std::nullopt;
        }
        ErrorSlot error;
        gint count = atspi_selection_get_n_selected_children(selection.get(), error.out());
        std::vector<AccessibleRef> selected;
        for (gint index = 0; index < std::min(count, childListCap); ++index) {
            if (AtspiAccessible* child =
                    atspi_selection_get_selected_child(selection.get(), index, error.out())) {
                selected.emplace_back(child);
            }
        }
        return elementList(worker, std::move(selected));
    }
    case AccessibleAttribute::menuItemCommandCharacter:
    case AccessibleAttribute::menuItemCommandModifiers: {
        Ref<AtspiAction> action(atspi_accessible_get_action_iface(object));
        if (!action) {
            return std::nullopt;
        }
        ErrorSlot error;
        std::string binding = takeString(atspi_action_get_key_binding(action.get(), 0, error.out()));
        auto shortcut = menuShortcutFromKeyBinding(binding);
        if (error.failed() || !shortcut) {
            return std::nullopt;
        }
        if (attribute == AccessibleAttribute::menuItemCommandCharacter) {
            return shortcut->key;
        }
        return shortcut->modifiers;
    }
    default:
        return std::nullopt;
    }
}

// Replaces the code points [start, end) of the element's text; puts deleted text back when the
// insertion fails so a half-done write loses nothing.
AccessibilityError replaceText(AtspiAccessible* object, const std::string& current, gint start, gint end,
                               const std::string& replacement) {
    Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(object));
    if (!editable) {
        return AccessibilityError::attributeUnsupported;
    }
    ErrorSlot error;
    if (end > start) {
        if (!atspi_editable_text_delete_text(editable.get(), start, end, error.out()) || error.failed()) {
            return errorFor(error);
        }
    }
    if (!replacement.empty()) {
        if (!atspi_editable_text_insert_text(editable.get(), start, replacement.c_str(),
                                             static_cast<gint>(replacement.size()), error.out()) ||
            error.failed()) {
            AccessibilityError failure = errorFor(error);
            if (end > start) {
                const std::size_t from = byteOffsetOfCodePoint(current, start);
                const std::string removed = current.substr(from, byteOffsetOfCodePoint(current, end) - from);
                atspi_editable_text_insert_text(editable.get(), start, removed.c_str(),
                                                static_cast<gint>(removed.size()), error.out());
            }
            return failure;
        }
    }
    return AccessibilityError::success;
}

} // namespace

AtspiAccessibility::AtspiAccessibility(std::int32_t ownPid)
    : ownPid_(ownPid), worker_(std::make_shared<Worker>(ownPid)) {
    worker_->start(qtLeavesGlibDefaultContext());
}

AtspiAccessibility::~AtspiAccessibility() {
    worker_->stop();
}

void AtspiAccessibility::prepareProcess() {
    setenv("QT_NO_GLIB", "1", 1);
}

bool AtspiAccessibility::isEnabled() {
    return isAccessibilityBusEnabled();
}

bool AtspiAccessibility::requestEnabled() {
    setAccessibilityBusEnabled(true);
    return isAccessibilityBusEnabled();
}

bool AtspiAccessibility::isConnected() {
    return worker_->connected();
}

AccessibleElementRef AtspiAccessibility::systemWideElement() {
    return std::make_shared<AtspiElement>(AtspiElement::Kind::systemWide, 0, nullptr, worker_);
}

AccessibleElementRef AtspiAccessibility::applicationElement(std::int32_t pid) {
    return std::make_shared<AtspiElement>(AtspiElement::Kind::application, pid, nullptr, worker_);
}

std::optional<std::int32_t> AtspiAccessibility::processID(const AccessibleElement& element) {
    const AtspiElement* handle = asAtspi(element);
    if (handle == nullptr || handle->kind == AtspiElement::Kind::systemWide) {
        return std::nullopt;
    }
    if (handle->kind == AtspiElement::Kind::application) {
        return handle->pid;
    }
    AtspiAccessible* object = handle->object;
    auto pid = worker_->run<std::int32_t>(
        [object]() -> std::int32_t {
            ErrorSlot error;
            auto answer = static_cast<std::int32_t>(atspi_accessible_get_process_id(object, error.out()));
            return error.failed() ? -1 : answer;
        },
        handle->timeoutMs);
    if (!pid || *pid < 0) {
        return std::nullopt;
    }
    return pid;
}

std::optional<AccessibleValue> AtspiAccessibility::copyAttribute(const AccessibleElement& element,
                                                                 AccessibleAttribute attribute) {
    const AtspiElement* handle = asAtspi(element);
    if (handle == nullptr) {
        return std::nullopt;
    }
    Worker& worker = *worker_;
    const AtspiElement::Kind kind = handle->kind;
    const std::int32_t pid = handle->pid;
    AtspiAccessible* object = handle->object;
    auto answer = worker.run<std::optional<AccessibleValue>>(
        [&worker, kind, pid, object, attribute]() -> std::optional<AccessibleValue> {
            if (kind == AtspiElement::Kind::object) {
                if (attribute == AccessibleAttribute::focusedElement ||
                    attribute == AccessibleAttribute::menuBar) {
                    return std::nullopt;
                }
                return readObjectAttribute(worker, object, attribute);
            }
            if (kind == AtspiElement::Kind::systemWide) {
                std::int32_t activePid = 0;
                AccessibleRef window = worker.activeWindow(&activePid);
                if (!window) {
                    return std::nullopt;
                }
                if (attribute == AccessibleAttribute::focusedWindow) {
                    return AccessibleElementRef(worker.wrap(window.release()));
                }
                if (attribute == AccessibleAttribute::focusedElement) {
                    AccessibleRef focused = worker.focusedIn(window.get());
                    if (!focused) {
                        return std::nullopt;
                    }
                    return AccessibleElementRef(worker.wrap(focused.release()));
                }
                return std::nullopt;
            }
            AccessibleRef app = worker.application(pid);
            if (!app) {
                return std::nullopt;
            }
            switch (attribute) {
            case AccessibleAttribute::focusedElement: {
                AccessibleRef focused = worker.focusedElementOf(app.get(), pid);
                if (!focused) {
                    return std::nullopt;
                }
                return AccessibleElementRef(worker.wrap(focused.release()));
            }
            case AccessibleAttribute::focusedWindow: {
                AccessibleRef window = worker.activeWindowOf(app.get());
                if (!window) {
                    return std::nullopt;
                }
                return AccessibleElementRef(worker.wrap(window.release()));
            }
            case AccessibleAttribute::menuBar: {
                AccessibleRef bar;
                for (auto& window : childrenOf(app.get())) {
                    bar = worker.findBelow(window.get(), [](AtspiAccessible* candidate) {
                        return roleOf(candidate) == ATSPI_ROLE_MENU_BAR;
                    });
                    if (bar) {
                        break;
                    }
                }
                if (!bar) {
                    return std::nullopt;
                }
                return AccessibleElementRef(worker.wrap(bar.release()));
            }
            default:
                return readObjectAttribute(worker, app.get(), attribute);
            }
        },
        handle->timeoutMs);
    return answer ? std::move(*answer) : std::nullopt;
}

std::optional<AccessibleValue>
AtspiAccessibility::copyParameterizedAttribute(const AccessibleElement& element,
                                               AccessibleParameterizedAttribute attribute,
                                               const AccessibleValue& parameter) {
    const AtspiElement* handle = asAtspi(element);
    const auto* range = std::get_if<AccessibleTextRange>(&parameter);
    if (handle == nullptr || handle->object == nullptr || range == nullptr ||
        attribute != AccessibleParameterizedAttribute::stringForRange) {
        return std::nullopt;
    }
    AtspiAccessible* object = handle->object;
    const AccessibleTextRange wanted = *range;
    auto answer = worker_->run<std::optional<AccessibleValue>>(
        [object, wanted]() -> std::optional<AccessibleValue> {
            auto text = fullText(object);
            if (!text || wanted.length < 0) {
                return std::nullopt;
            }
            auto start = codePointOffsetOfUtf16(*text, wanted.location);
            auto end = codePointOffsetOfUtf16(*text, wanted.location + wanted.length);
            if (!start || !end) {
                return std::nullopt;
            }
            const std::size_t from = byteOffsetOfCodePoint(*text, *start);
            return text->substr(from, byteOffsetOfCodePoint(*text, *end) - from);
        },
        handle->timeoutMs);
    return answer ? std::move(*answer) : std::nullopt;
}

bool AtspiAccessibility::isAttributeSettable(const AccessibleElement& element,
                                             AccessibleAttribute attribute) {
    const AtspiElement* handle = asAtspi(element);
    if (handle == nullptr || handle->object == nullptr ||
        (attribute != AccessibleAttribute::value && attribute != AccessibleAttribute::selectedText &&
         attribute != AccessibleAttribute::selectedTextRange)) {
        return false;
    }
    AtspiAccessible* object = handle->object;
    return worker_
        ->run<bool>(
            [object] {
                Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(object));
                return editable && hasState(object, ATSPI_STATE_EDITABLE) &&
                       !hasState(object, ATSPI_STATE_READ_ONLY);
            },
            handle->timeoutMs)
        .value_or(false);
}

AccessibilityError AtspiAccessibility::setAttribute(const AccessibleElement& element,
                                                    AccessibleAttribute attribute,
                                                    const AccessibleValue& value) {
    const AtspiElement* handle = asAtspi(element);
    const auto* text = std::get_if<std::string>(&value);
    if (handle == nullptr || handle->object == nullptr || text == nullptr) {
        return AccessibilityError::illegalArgument;
    }
    if (attribute != AccessibleAttribute::value && attribute != AccessibleAttribute::selectedText) {
        return AccessibilityError::attributeUnsupported;
    }
    AtspiAccessible* object = handle->object;
    const std::string replacement = *text;
    auto answer = worker_->run<AccessibilityError>(
        [object, attribute, replacement] {
            auto current = fullText(object);
            if (!current) {
                return AccessibilityError::attributeUnsupported;
            }
            if (attribute == AccessibleAttribute::selectedText) {
                auto offsets = selectionOffsets(object);
                if (!offsets) {
                    return AccessibilityError::failure;
                }
                return replaceText(object, *current, offsets->first, offsets->second, replacement);
            }
            // A whole new value: change only the span that differs, which keeps the toolkit's
            // undo history and formatting around it.
            const std::int64_t oldCount = codePointCount(*current);
            const std::int64_t newCount = codePointCount(replacement);
            std::int64_t prefix = 0;
            std::size_t oldByte = 0, newByte = 0;
            while (prefix < oldCount && prefix < newCount) {
                std::size_t oldNext = byteOffsetOfCodePoint(*current, prefix + 1);
                std::size_t newNext = byteOffsetOfCodePoint(replacement, prefix + 1);
                if (current->compare(oldByte, oldNext - oldByte, replacement, newByte, newNext - newByte) !=
                    0) {
                    break;
                }
                oldByte = oldNext;
                newByte = newNext;
                ++prefix;
            }
            std::int64_t suffix = 0;
            while (suffix < oldCount - prefix && suffix < newCount - prefix) {
                std::size_t oldFrom = byteOffsetOfCodePoint(*current, oldCount - suffix - 1);
                std::size_t oldTo = byteOffsetOfCodePoint(*current, oldCount - suffix);
                std::size_t newFrom = byteOffsetOfCodePoint(replacement, newCount - suffix - 1);
                std::size_t newTo = byteOffsetOfCodePoint(replacement, newCount - suffix);
                if (current->compare(oldFrom, oldTo - oldFrom, replacement, newFrom, newTo - newFrom) != 0) {
                    break;
                }
                ++suffix;
            }
            const std::size_t middleFrom = byteOffsetOfCodePoint(replacement, prefix);
            const std::string middle = replacement.substr(
                middleFrom, byteOffsetOfCodePoint(replacement, newCount - suffix) - middleFrom);
            return replaceText(object, *current, static_cast<gint>(prefix),
                               static_cast<gint>(oldCount - suffix), middle);
        },
        handle->timeoutMs);
    return answer.value_or(AccessibilityError::cannotComplete);
}

AccessibilityError AtspiAccessibility::performAction(const AccessibleElement& element, AccessibleAction) {
    const AtspiElement* handle = asAtspi(element);
    if (handle == nullptr || handle->object == nullptr) {
        return AccessibilityError::invalidElement;
    }
    AtspiAccessible* object = handle->object;
    auto answer = worker_->run<AccessibilityError>(
        [object] {
            Ref<AtspiAction> action(atspi_accessible_get_action_iface(object));
            if (!action) {
                return AccessibilityError::actionUnsupported;
            }
            ErrorSlot error;
            if (!atspi_action_do_action(action.get(), 0, error.out()) || error.failed()) {
                return errorFor(error);
            }
            return AccessibilityError::success;
        },
        handle->timeoutMs);
    return answer.value_or(AccessibilityError::cannotComplete);
}

void AtspiAccessibility::setMessagingTimeout(const AccessibleElement& element, double seconds) {
    if (const AtspiElement* handle = asAtspi(element)) {
        handle->timeoutMs = std::max(1, static_cast<int>(seconds * 1000));
    }
}

} // namespace Platform
