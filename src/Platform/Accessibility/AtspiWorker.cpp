#include "Platform/Accessibility/AtspiWorker.h"

#include "Platform/Accessibility/AccessibilityBusStatus.h"
#include "Platform/Accessibility/AtspiObjects.h"
#include "Platform/Accessibility/FocusSearch.h"
#include "Platform/Processes/ProcProcessInspector.h"

#include <algorithm>
#include <deque>
#include <memory>

namespace Platform::Atspi {

namespace {

// Bounds of the tree walks that stand in for missing Collection support.
constexpr int walkNodeCap = 3000;
// The most elements one focus query answers: a few stale ones besides the real focus.
constexpr gint focusedMatchCap = 8;
// The most paragraphs asked for the caret: a document's paragraphs on screen.
constexpr gint paragraphCap = 200;
// Connections whose pid is kept; past this, the record starts again.
constexpr std::size_t processRecordCap = 256;

// A spreadsheet's window: a Collection query there makes LibreOffice visit every cell of the
// sheet, which keeps it busy for minutes. Its windows are titled "<document> - LibreOffice Calc"
// in every language. The title is what tells it before any walk: one LibreOffice process serves
// every module, and the spreadsheet's own role sits levels below the window. Only LibreOffice's
// process is asked for a title (a round trip); one whose program is unknown is asked too.
bool visitsEveryCell(AtspiAccessible* window, std::int32_t pid) {
    static constexpr std::string_view spreadsheetTitle = " - LibreOffice Calc";
    if (const auto program = ProcProcessInspector::shared().executablePath(pid);
        program && program->filename() != "soffice.bin") {
        return false;
    }
    ErrorSlot error;
    const std::string name = takeString(atspi_accessible_get_name(window, error.out()));
    return !error.failed() && name.ends_with(spreadsheetTitle);
}

} // namespace

Element::Element(Kind kind, std::int32_t pid, AtspiAccessible* object, std::weak_ptr<Worker> worker)
    : kind(kind), pid(pid), object(object), worker(std::move(worker)) {}

int Element::callTimeoutMs() const {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::duration(answerDeadline.load()) - now)
                          .count();
    return std::max(timeoutMs.load(), static_cast<int>(std::max<std::int64_t>(left, 0)));
}

Element::~Element() {
    if (object == nullptr) {
        return;
    }
    if (auto alive = worker.lock()) {
        AtspiAccessible* owned = object;
        alive->post([owned] { g_object_unref(owned); });
    }
    // Without a worker libatspi is gone with it; the reference is left behind.
}

void Worker::start(bool usable) {
    usable_ = usable;
    if (usable_) {
        thread_ = std::thread([this] { loop(); });
    }
}

void Worker::stop() {
    if (!thread_.joinable()) {
        return;
    }
    post([this] { stopping_ = true; });
    thread_.join();
}

void Worker::post(std::function<void()> job) {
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

bool Worker::connected() {
    auto answer = run<bool>([] { return true; }, defaultTimeoutMs);
    return answer.value_or(false);
}

std::shared_ptr<Element> Worker::wrap(AtspiAccessible* object) {
    if (object == nullptr) {
        return nullptr;
    }
    auto element = std::make_shared<Element>(Element::Kind::object, 0, object, weak_from_this());
    element->answerDeadline = jobAnswerDeadline_;
    if (jobUnanswered_) {
        element->unanswered = jobUnanswered_;
    }
    return element;
}

// Whether the object's application answers on a connection of its own (libatspi's direct one)
// that is still open.
bool Worker::servedDirectly(AtspiAccessible* object) const {
    const AtspiApplication* app = object->parent.app;
    const AtspiApplication* desktop = desktop_->parent.app;
    return app != nullptr && desktop != nullptr && app->bus != nullptr && app->bus != desktop->bus &&
           dbus_connection_get_is_connected(app->bus);
}

// An application answering on a connection of its own is kept by its pid while the connection
// is open: once the program quits or leaves the bus it closes, and the desktop's list is asked
// again. One answering through the bus is looked up in the list every time.
AccessibleRef Worker::application(std::int32_t pid) {
    if (pid <= 0 || pid == ownPid_ || desktop_ == nullptr) {
        return {};
    }
    if (auto known = applications_.find(pid); known != applications_.end()) {
        if (servedDirectly(known->second.get())) {
            return referenced(known->second.get());
        }
        applications_.erase(known);
    }
    for (auto& child : childrenOf(desktop_)) {
        if (processOf(child.get()) == pid) {
            if (servedDirectly(child.get())) {
                if (applications_.size() >= processRecordCap) {
                    applications_.clear();
                }
                applications_[pid] = referenced(child.get());
            }
            return std::move(child);
        }
    }
    return {};
}

// A connection's unique name is never given to another while the bus runs, so the bus is asked
// for its pid once: a read saves a round trip for every application on the desktop before the one
// it reads.
std::optional<std::int32_t> Worker::processOf(AtspiAccessible* object) {
    const AtspiApplication* owner = object->parent.app;
    const char* connection = owner != nullptr ? owner->bus_name : nullptr;
    if (connection != nullptr) {
        if (auto known = processes_.find(std::string_view(connection)); known != processes_.end()) {
            return known->second;
        }
    }
    ErrorSlot error;
    const auto pid = static_cast<std::int32_t>(atspi_accessible_get_process_id(object, error.out()));
    if (error.failed()) {
        return std::nullopt;
    }
    if (connection != nullptr) {
        if (processes_.size() >= processRecordCap) {
            processes_.clear();
        }
        processes_.emplace(connection, pid);
    }
    return pid;
}

AccessibleRef Worker::parentOf(AtspiAccessible* object) {
    auto& parents = jobAnswers_.parents;
    auto known = std::find_if(parents.begin(), parents.end(),
                              [object](const auto& entry) { return entry.first.get() == object; });
    if (known == parents.end()) {
        ErrorSlot error;
        AccessibleRef parent(atspi_accessible_get_parent(object, error.out()));
        parents.emplace_back(referenced(object), error.failed() ? AccessibleRef() : std::move(parent));
        known = std::prev(parents.end());
    }
    return referenced(known->second.get());
}

std::optional<gint> Worker::selectedChildCount(AtspiAccessible* object) {
    auto& counts = jobAnswers_.selectedCounts;
    auto known = std::find_if(counts.begin(), counts.end(),
                              [object](const auto& entry) { return entry.first.get() == object; });
    if (known == counts.end()) {
        std::optional<gint> count;
        if (Ref<AtspiSelection> selection(atspi_accessible_get_selection_iface(object)); selection) {
            ErrorSlot error;
            const gint answer = atspi_selection_get_n_selected_children(selection.get(), error.out());
            if (!error.failed()) {
                count = answer;
            }
        }
        counts.emplace_back(referenced(object), count);
        known = std::prev(counts.end());
    }
    return known->second;
}

AccessibleRef Worker::activeWindow(std::int32_t* pidOut) {
    if (desktop_ == nullptr) {
        return {};
    }
    for (auto& app : childrenOf(desktop_)) {
        const auto pid = processOf(app.get());
        if (!pid || *pid == ownPid_) {
            continue;
        }
        for (auto& window : childrenOf(app.get())) {
            if (hasState(window.get(), ATSPI_STATE_ACTIVE)) {
                if (pidOut) {
                    *pidOut = *pid;
                }
                return std::move(window);
            }
        }
    }
    return {};
}

AccessibleRef Worker::findBelow(AtspiAccessible* root, const std::function<bool(AtspiAccessible*)>& matches) {
    std::deque<AccessibleRef> queue;
    queue.emplace_back(referenced(root));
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
        // A container of more elements than a list is read of (a sheet's cells, made one by one
        // as they are asked for) holds neither the focus nor a selection the walk could reach.
        ErrorSlot error;
        if (atspi_accessible_get_child_count(current.get(), error.out()) > childListCap) {
            continue;
        }
        for (auto& child : childrenOf(current.get())) {
            queue.push_back(std::move(child));
        }
    }
    return {};
}

std::optional<std::vector<AccessibleRef>> Worker::matchesIn(AtspiAccessible* window, AtspiMatchRule* rule,
                                                            gint cap) {
    Ref<AtspiCollection> collection(atspi_accessible_get_collection_iface(window));
    if (!collection) {
        return std::nullopt;
    }
    ErrorSlot error;
    atspi_set_timeout(jobQueryTimeoutMs_, jobQueryTimeoutMs_);
    GArray* matches = atspi_collection_get_matches(
        collection.get(), rule, ATSPI_Collection_SORT_ORDER_CANONICAL, cap, TRUE, error.out());
    atspi_set_timeout(jobTimeoutMs_, jobTimeoutMs_);
    std::vector<AccessibleRef> found;
    if (matches != nullptr) {
        for (guint index = 0; index < matches->len; ++index) {
            if (AtspiAccessible* match = g_array_index(matches, AtspiAccessible*, index)) {
                found.emplace_back(match);
            }
        }
        g_array_free(matches, TRUE);
    }
    if (found.empty() && error.failed()) {
        return std::nullopt;
    }
    return found;
}

namespace {

// Every element of the window reporting the focus, a few at most. A spreadsheet's window is
// walked instead, up to the focused element holding the caret (its cell editor's paragraph).
std::optional<std::vector<AccessibleRef>> focusedByCollection(Worker& worker, AtspiAccessible* window,
                                                              std::int32_t pid) {
    if (visitsEveryCell(window, pid)) {
        std::vector<AccessibleRef> focused;
        if (AccessibleRef holder = worker.findBelow(window, [&focused](AtspiAccessible* object) {
                if (!hasState(object, ATSPI_STATE_FOCUSED) ||
                    focused.size() >= static_cast<std::size_t>(focusedMatchCap)) {
                    return false;
                }
                Ref<AtspiText> text(atspi_accessible_get_text_iface(object));
                ErrorSlot error;
                if (text && atspi_text_get_caret_offset(text.get(), error.out()) >= 0 && !error.failed()) {
                    return true;
                }
                focused.emplace_back(referenced(object));
                return false;
            })) {
            focused.insert(focused.begin(), std::move(holder));
        }
        return focused;
    }
    Ref<AtspiStateSet> states(atspi_state_set_new(nullptr));
    atspi_state_set_add(states.get(), ATSPI_STATE_FOCUSED);
    Ref<AtspiMatchRule> rule(atspi_match_rule_new(
        states.get(), ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
        ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
    return worker.matchesIn(window, rule.get(), focusedMatchCap);
}

} // namespace

AccessibleRef Worker::focusedIn(AtspiAccessible* window, std::int32_t pid) {
    if (auto focused = focusedByCollection(*this, window, pid)) {
        return focused->empty() ? AccessibleRef() : std::move(focused->front());
    }
    return findBelow(window, [](AtspiAccessible* object) { return hasState(object, ATSPI_STATE_FOCUSED); });
}

// The application's tree as the focus search asks it (FocusSearch.h).
struct Worker::FocusTree {
    using Element = AccessibleRef;
    Worker& worker;
    AtspiAccessible* app;
    std::int32_t pid;

    std::vector<Element> windows() { return childrenOf(app); }
    bool isActive(const Element& window) { return hasState(window.get(), ATSPI_STATE_ACTIVE); }
    std::optional<std::vector<Element>> focusedInOneQuery(const Element& window) {
        return focusedByCollection(worker, window.get(), pid);
    }
    Element walkForFocused(const Element& window) {
        return worker.findBelow(
            window.get(), [](AtspiAccessible* object) { return hasState(object, ATSPI_STATE_FOCUSED); });
    }
    std::optional<bool> holdsCaret(const Element& element) {
        Ref<AtspiText> text(atspi_accessible_get_text_iface(element.get()));
        if (!text) {
            return std::nullopt;
        }
        ErrorSlot error;
        const gint caret = atspi_text_get_caret_offset(text.get(), error.out());
        if (error.failed()) {
            return std::nullopt;
        }
        return caret >= 0;
    }
    Element paragraphHoldingCaret(const Element& window) {
        if (visitsEveryCell(window.get(), pid)) {
            return {}; // its focused paragraph was found by the walk already
        }
        std::unique_ptr<GArray, void (*)(GArray*)> roles(g_array_new(FALSE, FALSE, sizeof(gint)),
                                                         [](GArray* array) { g_array_free(array, TRUE); });
        const gint paragraph = ATSPI_ROLE_PARAGRAPH;
        g_array_append_val(roles.get(), paragraph);
        // The rule keeps the roles as bits of its own.
        Ref<AtspiMatchRule> rule(atspi_match_rule_new(
            nullptr, ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, roles.get(),
            ATSPI_Collection_MATCH_ANY, nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
        auto paragraphs = worker.matchesIn(window.get(), rule.get(), paragraphCap);
        if (!paragraphs) {
            return {};
        }
        for (auto& each : *paragraphs) {
            if (holdsCaret(each) == true) {
                return std::move(each);
            }
        }
        return {};
    }
    Element remembered() {
        auto found = worker.lastFocused_.find(pid);
        if (found == worker.lastFocused_.end()) {
            return {};
        }
        if (roleOf(found->second.get()) && !hasState(found->second.get(), ATSPI_STATE_DEFUNCT)) {
            return referenced(found->second.get());
        }
        worker.lastFocused_.erase(found);
        return {};
    }
    Element selectionHolder() {
        return worker.findBelow(app, [](AtspiAccessible* object) {
            auto offsets = selectionOffsets(object);
            return offsets && offsets->second > offsets->first && hasState(object, ATSPI_STATE_FOCUSABLE);
        });
    }
};

AccessibleRef Worker::focusedElementOf(AtspiAccessible* app, std::int32_t pid) {
    FocusTree tree{*this, app, pid};
    return focusedElement(tree);
}

void Worker::loop() {
    GMainContext* context = g_main_context_default();
    if (!g_main_context_acquire(context)) {
        failed_ = true;
        return;
    }
    while (!stopping_) {
        g_main_context_iteration(context, TRUE);
    }
    lastFocused_.clear();
    applications_.clear();
    if (listener_ != nullptr) {
        atspi_event_listener_deregister(listener_, "object:state-changed:focused", nullptr);
        g_object_unref(listener_);
    }
    if (desktop_ != nullptr) {
        g_object_unref(desktop_);
    }
    g_main_context_release(context);
}

bool Worker::ensureConnected() {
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

void Worker::noteFocus(AtspiEvent* event) {
    if (event->detail1 != 1 || event->source == nullptr) {
        return;
    }
    const auto pid = processOf(event->source);
    if (pid && *pid != ownPid_ && *pid > 0) {
        lastFocused_[*pid] = referenced(event->source);
    }
}

} // namespace Platform::Atspi
