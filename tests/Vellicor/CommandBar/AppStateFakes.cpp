/*
 * Fakes that stand in for selection reads and AI requests and block on a shared, mutex-guarded
 * State until the test answers each call by its index. A Reader or the sender lambda appends a
 * Slot for the call, wakes waiters, then waits on the condition variable with the caller's stop
 * token. Test-side methods such as finish, run and finishAll fill slots and notify, while the wait
 * methods block on that same condition variable. The factory and sender capture the shared_ptr to
 * State, so a blocked call keeps it alive after the fake object is gone. Small builders for
 * selection results and request answers follow.
 */
#include "Vellicor/CommandBar/AppStateFakes.h"

#include "DezodiduvOdar/Error.h"
#include "Platform/Threads/QueuedCall.h"
#include "Support/GuiApplication.h"

#include <QCoreApplication>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace TestSupport {

using Vellicor::SelectionContext;
using Vellicor::SelectionResult;

// The promise is held by a shared_ptr so the posted lambda can still set it after this function
// has thrown on its 10 second timeout and returned.
void drainMainThread() {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    Platform::postToGuiThread([done] { done->set_value(); });
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        throw std::runtime_error("the main thread did not turn its event loop");
    }
}

// MARK: Selection reads

struct FakeSelectionReads::State {
    // One per read: answer is filled by the test, cancelled is set when the stop token fired
    // before any answer, and ended is set once the read has returned.
    struct Slot {
        Call call;
        std::optional<SelectionResult> answer;
        bool cancelled = false;
        bool ended = false;
    };
    mutable std::mutex mutex;
    mutable std::condition_variable_any changed;
    // emplace_back on a deque never invalidates references to existing elements, so the Slot& held
    // by a blocked read stays valid while other reads append.
    std::deque<Slot> entries; // stable addresses
    // Indexed by Kind cast to int: accessibility is 0 and clipboardOnly is 1, by declaration
    // order.
    std::optional<SelectionResult> immediate[2];
    bool holdOn[2] = {false, false};
    bool closed = false; // finishAll() was called: later reads end at once

    // Order matters: the slot is recorded and waiters are notified before any blocking, so
    // waitForCalls sees a read even while it is still waiting for its answer.
    SelectionResult read(Call call, std::stop_token stop) {
        std::unique_lock lock(mutex);
        // kind is taken before the call is moved into the slot on the next line.
        int kind = static_cast<int>(call.kind);
        entries.emplace_back().call = std::move(call);
        Slot& slot = entries.back();
        changed.notify_all();
        if (closed) {
            slot.answer = SelectionResult{};
        } else if (immediate[kind]) {
            slot.answer = immediate[kind];
        } else if (!changed.wait(lock, stop, [&] { return slot.answer.has_value(); })) {
            slot.cancelled = true;
            changed.notify_all();
            if (holdOn[kind]) {
                // This wait has no stop token, so only finish or finishAll can release a read that
                // holds on.
                changed.wait(lock, [&] { return slot.answer.has_value(); });
            }
        }
        // A read cancelled without holdOn has no answer and returns an empty SelectionResult.
        SelectionResult result = slot.answer.value_or(SelectionResult{});
        slot.ended = true;
        changed.notify_all();
        return result;
    }
};

// Each Reader copies its own pressTime_ into every Call it records, but all Readers share one
// State.
class FakeSelectionReads::Reader final : public Vellicor::SelectionReading {
public:
    explicit Reader(std::shared_ptr<State> state) : state_(std::move(state)) {}

    SelectionResult fetchSelection(std::optional<std::int32_t> targetPid, bool allowClipboardFallback,
                                   std::optional<std::int32_t> restorePid, std::optional<std::string> traceID,
                                   bool allowInsertionContext, std::stop_token stopToken) override {
        return state_->read(Call{Kind::accessibility, targetPid, allowClipboardFallback, restorePid,
                                 std::move(traceID), allowInsertionContext, pressTime_},
                            stopToken);
    }

    SelectionResult fetchSelectionViaClipboardOnly(std::int32_t targetPid,
                                                   std::optional<std::int32_t> restorePid,
                                                   std::optional<std::string> traceID,
                                                   std::stop_token stopToken) override {
        return state_->read(
            Call{Kind::clipboardOnly, targetPid, false, restorePid, std::move(traceID), false, pressTime_},
            stopToken);
    }

    void setUserPressTime(std::uint32_t serverTime) override { pressTime_ = serverTime; }

private:
    std::shared_ptr<State> state_;
    std::uint32_t pressTime_ = 0;
};

FakeSelectionReads::FakeSelectionReads() : state_(std::make_shared<State>()) {}

// Each call of the returned factory makes a fresh Reader over the same State, so calls from all
// readers share one index sequence.
Vellicor::AppState::SelectionReaderFactory FakeSelectionReads::factory() const {
    return [state = state_] { return std::make_unique<Reader>(state); };
}

// Only reads that start later check this; reads already blocked keep waiting for finish.
void FakeSelectionReads::answerImmediately(Kind kind, SelectionResult result) {
    std::lock_guard lock(state_->mutex);
    state_->immediate[static_cast<int>(kind)] = std::move(result);
}

// A blocked read checks this only when its stop fires, so setting it any time before cancellation
// still applies to that read.
void FakeSelectionReads::holdOnWhenCancelled(Kind kind, bool holdOn) {
    std::lock_guard lock(state_->mutex);
    state_->holdOn[static_cast<int>(kind)] = holdOn;
}

// count covers every read ever recorded, ended or not; this returns false if the timeout passes
// first.
bool FakeSelectionReads::waitForCalls(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->entries.size() >= count; });
}

// Copies are returned so the lock is not held while the test inspects them; a call's position here
// is the index used by finish and the wait methods.
std::vector<FakeSelectionReads::Call> FakeSelectionReads::calls() const {
    std::lock_guard lock(state_->mutex);
    std::vector<Call> calls;
    for (const auto& slot : state_->entries) {
        calls.push_back(slot.call);
    }
    return calls;
}

// at throws out_of_range for an index not yet recorded; a read that has already ended ignores a
// late answer.
void FakeSelectionReads::finish(std::size_t index, SelectionResult result) {
    std::lock_guard lock(state_->mutex);
    state_->entries.at(index).answer = std::move(result);
    state_->changed.notify_all();
}

bool FakeSelectionReads::waitForCancellation(std::size_t index, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    // The predicate calls at, so waiting on an index that does not exist yet throws instead of
    // waiting.
    return state_->changed.wait_for(lock, timeout, [&] { return state_->entries.at(index).cancelled; });
}

bool FakeSelectionReads::wasCancelled(std::size_t index) const {
    std::lock_guard lock(state_->mutex);
    return state_->entries.at(index).cancelled;
}

bool FakeSelectionReads::hasEnded(std::size_t index) const {
    std::lock_guard lock(state_->mutex);
    return state_->entries.at(index).ended;
}

bool FakeSelectionReads::waitUntilEnded(std::size_t index, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->entries.at(index).ended; });
}

// Answers already given are kept; only unanswered slots get an empty result, which wakes reads in
// both the stop-token wait and the hold-on wait.
void FakeSelectionReads::finishAll() {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    for (auto& slot : state_->entries) {
        if (!slot.answer) {
            slot.answer = SelectionResult{};
        }
    }
    state_->changed.notify_all();
}

SelectionContext textContext(std::string text, std::int32_t pid, std::optional<Vellicor::TextRange> range) {
    SelectionContext context;
    context.selectedText = std::move(text);
    context.selectedRange = range;
    context.pid = pid;
    return context;
}

SelectionResult found(SelectionContext context) {
    // The second field is false here, whereas permissionMissing sets it true and leaves the
    // context empty.
    return SelectionResult{std::move(context), false};
}

SelectionResult nothingFound() {
    return SelectionResult{};
}

SelectionResult permissionMissing() {
    return SelectionResult{std::nullopt, true};
}

// MARK: Requests

struct ScriptedRequests::State {
    // released marks a request that finishAll ended while it had no script.
    struct Slot {
        Call call;
        Script script;
        bool cancelled = false;
        bool released = false; // ended without a script
    };
    mutable std::mutex mutex;
    mutable std::condition_variable_any changed;
    std::deque<Slot> entries;
    // An empty function means no default, so new requests block until run or finishAll.
    Script defaultScript;
    bool closed = false; // finishAll() was called: later requests end at once
};

ScriptedRequests::ScriptedRequests() : state_(std::make_shared<State>()) {}

Vellicor::AppState::RequestSender ScriptedRequests::sender() const {
    // Only the presence of image data and of a partial-response handler is recorded, not their
    // contents.
    return [state = state_](const std::string& providerID, const DezodiduvOdar::Uuid& requestID,
                            const std::string& model, const std::string& apiKey,
                            const std::string& instruction, const std::optional<std::string>& selectedText,
                            const std::optional<DezodiduvOdar::Bytes>& imageData,
                            std::optional<DezodiduvOdar::ThinkingLevel> thinkingLevel,
                            const DezodiduvOdar::PartialResponseHandler& onPartialResponse,
                            std::stop_token stopToken) -> DezodiduvOdar::AIRequestResult {
        Script script;
        {
            std::unique_lock lock(state->mutex);
            state->entries.emplace_back().call = Call{providerID,
                                                      requestID,
                                                      model,
                                                      apiKey,
                                                      instruction,
                                                      selectedText,
                                                      imageData.has_value(),
                                                      thinkingLevel,
                                                      static_cast<bool>(onPartialResponse)};
            State::Slot& slot = state->entries.back();
            state->changed.notify_all();
            if (state->closed) {
                slot.released = true;
            } else if (state->defaultScript) {
                slot.script = state->defaultScript;
            } else if (!state->changed.wait(lock, stopToken, [&] { return slot.script || slot.released; })) {
                slot.cancelled = true;
                state->changed.notify_all();
            }
            // The script is copied out under the lock and run after it is released, so a script
            // may block or call back into this fake without deadlocking.
            script = slot.script;
        }
        // Reached when the fake is closed, when finishAll released the request, or when the stop
        // fired before any script arrived.
        if (!script) {
            throw DezodiduvOdar::CancellationError();
        }
        return script(onPartialResponse, stopToken);
    };
}

void ScriptedRequests::setDefaultScript(Script script) {
    std::lock_guard lock(state_->mutex);
    state_->defaultScript = std::move(script);
}

void ScriptedRequests::clearDefaultScript() {
    // Assigning nullptr to a std::function empties it, so later requests block again.
    setDefaultScript(nullptr);
}

bool ScriptedRequests::waitForCalls(std::size_t count, std::chrono::milliseconds timeout) const {
    auto* application = QCoreApplication::instance();
    if (application && application->thread() == QThread::currentThread()) {
        // The lock is not held here; calls takes it on each check, so workers can still record
        // requests meanwhile.
        return processEventsUntil([&] { return calls().size() >= count; }, timeout);
    }
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->entries.size() >= count; });
}

std::vector<ScriptedRequests::Call> ScriptedRequests::calls() const {
    std::lock_guard lock(state_->mutex);
    std::vector<Call> calls;
    for (const auto& slot : state_->entries) {
        calls.push_back(slot.call);
    }
    return calls;
}

// A request that already ended, whether cancelled or released, never reads this script.
void ScriptedRequests::run(std::size_t index, Script script) {
    std::lock_guard lock(state_->mutex);
    state_->entries.at(index).script = std::move(script);
    state_->changed.notify_all();
}

bool ScriptedRequests::waitForCancellation(std::size_t index, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->entries.at(index).cancelled; });
}

void ScriptedRequests::finishAll() {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    for (auto& slot : state_->entries) {
        // A slot that already has a script still runs it, because the sender prefers the script
        // over released.
        slot.released = true;
    }
    state_->changed.notify_all();
}

ScriptedRequests::Script ScriptedRequests::answer(std::string text, bool interrupted) {
    // The handler and stop token are ignored, so the answer arrives whole and never streams.
    return [text = std::move(text), interrupted](const DezodiduvOdar::PartialResponseHandler&,
                                                 std::stop_token) { return answerResult(text, interrupted); };
}

ScriptedRequests::Script ScriptedRequests::failure(std::exception_ptr error) {
    // Each run rethrows the same stored exception, which the sender passes on to its caller on the
    // worker.
    return [error](const DezodiduvOdar::PartialResponseHandler&,
                   std::stop_token) -> DezodiduvOdar::AIRequestResult { std::rethrow_exception(error); };
}

DezodiduvOdar::AIRequestResult answerResult(std::string text, bool interrupted) {
    DezodiduvOdar::AIRequestResult result;
    result.outputText = std::move(text);
    result.interrupted = interrupted;
    return result;
}

} // namespace TestSupport
