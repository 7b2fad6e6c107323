#pragma once

#include "DezodiduvOdar/AIRequestTypes.h"
#include "DezodiduvOdar/Uuid.h"
#include "Support/GuiApplication.h"
#include "Vellicor/CommandBar/AppState.h"
#include "Vellicor/CommandBar/AppStateServices.h"
#include "Vellicor/Selection/SelectionInterfaces.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

// From a worker thread: waits until the main thread has handled every queued call posted
// before this one (and the main thread is turning its event loop).
void drainMainThread();

// Monotonic nanoseconds moved by hand; read from any thread.
class ManualClock {
public:
    std::atomic<std::uint64_t> now{1'000'000'000};

    Vellicor::AppState::MonotonicClock function() {
        return [this] { return now.load(); };
    }
    void advance(std::chrono::nanoseconds step) { now += static_cast<std::uint64_t>(step.count()); }
};

// Selection reads the test answers by hand, in any order. A read blocks until the test finishes
// it; once its stop token fires it ends with no context, unless the test said it holds on until
// finished (a synthetic copy that must run to its next cancellation check). Readers keep the
// shared bookkeeping alive, so a read may outlast the object.
class FakeSelectionReads {
public:
    enum class Kind { accessibility, clipboardOnly };
    struct Call {
        Kind kind = Kind::accessibility;
        std::optional<std::int32_t> targetPid;
        bool allowClipboardFallback = false;
        std::optional<std::int32_t> restorePid;
        std::optional<std::string> traceID;
        bool allowInsertionContext = false;
        std::uint32_t pressTime = 0; // the user's press the reader was told of
    };

    FakeSelectionReads();

    Vellicor::AppState::SelectionReaderFactory factory() const;

    // Reads of this kind answer at once from now on.
    void answerImmediately(Kind kind, Vellicor::SelectionResult result);
    void holdOnWhenCancelled(Kind kind, bool holdOn);

    bool waitForCalls(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    std::vector<Call> calls() const;
    void finish(std::size_t index, Vellicor::SelectionResult result);
    bool waitForCancellation(std::size_t index,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool wasCancelled(std::size_t index) const;
    bool hasEnded(std::size_t index) const;
    bool waitUntilEnded(std::size_t index,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Ends every read still blocked, and every later one at once, with no context.
    void finishAll();

private:
    struct State;
    class Reader;
    std::shared_ptr<State> state_;
};

Vellicor::SelectionContext textContext(std::string text, std::int32_t pid = 4242,
                                       std::optional<Vellicor::TextRange> range = Vellicor::TextRange{0, 5});
Vellicor::SelectionResult found(Vellicor::SelectionContext context);
Vellicor::SelectionResult nothingFound();
Vellicor::SelectionResult permissionMissing();

// Answers each write at once, or holds its answer until the test gives it (holdsOutcomes).
class FakeReplacer final : public Vellicor::SelectionReplacing {
public:
    void replaceSelection(const Vellicor::SelectionContext& context, const std::string& text,
                          std::stop_token stop, Done done) override {
        replacements.emplace_back(context, text);
        stops.push_back(std::move(stop));
        if (onReplace) {
            onReplace();
        }
        if (holdsOutcomes) {
            held.push_back(std::move(done));
            return;
        }
        done(dispatches);
    }
    // Gives a held write its outcome, as the write's thread hands it back.
    void finishHeld(std::size_t index, bool written) { held.at(index)(written); }

    bool dispatches = true;
    bool holdsOutcomes = false;
    // Runs inside each replacement, before its outcome.
    std::function<void()> onReplace;
    std::vector<std::pair<Vellicor::SelectionContext, std::string>> replacements;
    std::vector<std::stop_token> stops;
    std::vector<Done> held;
};

class FakeClassifier final : public Vellicor::TargetAppClassifying {
public:
    bool isBrowserLikeHostProcess(std::int32_t pid) const override { return browserPids.count(pid) > 0; }
    bool isTerminalHostProcess(std::int32_t pid) const override { return terminalPids.count(pid) > 0; }
    std::set<std::int32_t> browserPids;
    std::set<std::int32_t> terminalPids;
};

class FakeFrontmostProcess final : public Vellicor::FrontmostProcessSource {
public:
    std::int32_t frontmostPid() override { return pid; }
    std::int32_t pid = 4242;
};

class RecordingClipboard final : public Vellicor::ClipboardWriting {
public:
    void writeText(const std::string& text) override { texts.push_back(text); }
    std::vector<std::string> texts;
};

// Deferred work that runs only when the test fires it.
class ManualDeferredWork final : public Vellicor::DeferredWork {
public:
    void schedule(std::chrono::milliseconds delay, std::function<void()> work) override {
        delays.push_back(delay);
        pending = std::move(work);
    }
    void cancel() override { pending = nullptr; }
    void fire() {
        auto work = std::move(pending);
        pending = nullptr;
        if (work) {
            work();
        }
    }
    std::vector<std::chrono::milliseconds> delays;
    std::function<void()> pending;
};

// Requests the test answers by hand. Each request runs a script on its worker: given as the
// default before the request starts, or handed to the blocked request later. A request blocked
// without a script throws CancellationError once its stop token fires.
class ScriptedRequests {
public:
    struct Call {
        std::string providerID;
        DezodiduvOdar::Uuid requestID;
        std::string model;
        std::string apiKey;
        std::string instruction;
        std::optional<std::string> selectedText;
        bool hadImageData = false;
        std::optional<DezodiduvOdar::ThinkingLevel> thinkingLevel;
        bool streamed = false; // a partial-answer handler was given
    };
    using Script = std::function<DezodiduvOdar::AIRequestResult(const DezodiduvOdar::PartialResponseHandler&,
                                                                std::stop_token)>;

    ScriptedRequests();

    Vellicor::AppState::RequestSender sender() const;

    void setDefaultScript(Script script);
    void clearDefaultScript();

    // On the main thread its event loop turns meanwhile: a request starts only once the
    // configuration read on a worker has been handed back there.
    bool waitForCalls(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    std::vector<Call> calls() const;
    void run(std::size_t index, Script script);
    bool waitForCancellation(std::size_t index,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Ends every blocked request and every later one (they throw CancellationError).
    void finishAll();

    static Script answer(std::string text, bool interrupted = false);
    static Script failure(std::exception_ptr error);

private:
    struct State;
    std::shared_ptr<State> state_;
};

DezodiduvOdar::AIRequestResult answerResult(std::string text, bool interrupted = false);

} // namespace TestSupport
