#pragma once

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Accessibility/AtspiHandles.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Platform::Atspi {

constexpr int defaultTimeoutMs = 1000;
// How long a caller waits beyond the element's time-out for calls queued before its own.
constexpr int queueMarginMs = 250;
// How much earlier than its time-out a call may end and still count as one that timed out: the
// bus counts its time-outs in whole milliseconds.
constexpr std::chrono::milliseconds timeoutSlack{20};

class Worker;

// One handle. Object handles own a libatspi reference, given back on the worker.
class Element final : public AccessibleElement {
public:
    enum class Kind { systemWide, application, object };

    Element(Kind kind, std::int32_t pid, AtspiAccessible* object, std::weak_ptr<Worker> worker);
    ~Element() override;

    std::uintptr_t identity() const override {
        return object ? reinterpret_cast<std::uintptr_t>(object) : reinterpret_cast<std::uintptr_t>(this);
    }

    Kind kind;
    std::int32_t pid;
    AtspiAccessible* object;
    mutable std::atomic<int> timeoutMs{defaultTimeoutMs};
    // Until when calls wait for a late answer (steady clock ticks; 0 for none).
    mutable std::atomic<std::chrono::steady_clock::rep> answerDeadline{0};
    // Set when a call on the element, or on one found through it, ran out of its time: shared
    // with the elements found through it.
    std::shared_ptr<std::atomic<bool>> unanswered = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<Worker> worker;

    // How long the next call on the element may wait for its answer.
    int callTimeoutMs() const;
};

// The one thread that makes libatspi calls, as libatspi is not thread-safe. It owns the GLib
// default main context, where libatspi dispatches its D-Bus traffic whatever context it is given,
// so no other thread may iterate that context. Callers wait for it with a deadline.
class Worker : public std::enable_shared_from_this<Worker> {
public:
    explicit Worker(std::int32_t ownPid) : ownPid_(ownPid) {}

    // Without usable, no thread starts and every call answers absent.
    void start(bool usable);
    void stop();

    // Runs job on the worker and waits for it at most timeoutMs plus the queue margin; a wait that
    // ends unanswered is noted in unanswered, when given.
    template <typename Result>
    std::optional<Result> run(std::function<Result()> job, int timeoutMs,
                              std::shared_ptr<std::atomic<bool>> unanswered = nullptr);
    // The same for a call on the element: its time-out, and its answer deadline handed on to
    // the elements the job finds.
    template <typename Result> std::optional<Result> run(std::function<Result()> job, const Element& element);
    void post(std::function<void()> job);
    bool connected();

    // Worker side only from here on.
    std::shared_ptr<Element> wrap(AtspiAccessible* object);
    // The root of the application with this pid, never our own.
    AccessibleRef application(std::int32_t pid);
    // The pid of the process whose connection serves the object.
    std::optional<std::int32_t> processOf(AtspiAccessible* object);
    // The window of the application that is active, if any besides ours.
    AccessibleRef activeWindow(std::int32_t* pidOut);
    // Breadth-first search below root for the first element matching, bounded; menu bars are
    // skipped (closed menus hold neither focus nor selections).
    AccessibleRef findBelow(AtspiAccessible* root, const std::function<bool(AtspiAccessible*)>& matches);
    // The focused element in the window of the process with this pid.
    AccessibleRef focusedIn(AtspiAccessible* window, std::int32_t pid);
    // The window's elements matching the rule, in one Collection query; absent where the window
    // does not answer such a query. The query stands in for a walk, so it waits only for the
    // messaging time-out, never for a late answer: one that takes longer (a spreadsheet makes
    // its toolkit visit every one of its cells) is better walked.
    std::optional<std::vector<AccessibleRef>> matchesIn(AtspiAccessible* window, AtspiMatchRule* rule,
                                                        gint cap);
    // The application's focus element, also while another window is active (FocusSearch.h).
    AccessibleRef focusedElementOf(AtspiAccessible* app, std::int32_t pid);

    // The object's parent, and how many children an object counts as selected (absent where it
    // has no selection): asked once per job, as several facts of one element look at them.
    AccessibleRef parentOf(AtspiAccessible* object);
    std::optional<gint> selectedChildCount(AtspiAccessible* object);

    // A selection read as text, kept for a read of its range by the same job or the very next one:
    // a reader asks for the text and then for its range, and the range need not ask again.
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
        if (selectionRead_ && selectionRead_->object == object &&
            (selectionRead_->job == jobs_ || selectionRead_->job + 1 == jobs_)) {
            return selectionRead_;
        }
        return std::nullopt;
    }

private:
    struct FocusTree;
    void loop();
    bool ensureConnected();
    void noteFocus(AtspiEvent* event);
    bool servedDirectly(AtspiAccessible* object) const;

    std::int32_t ownPid_;
    bool usable_ = false;
    std::atomic<bool> failed_{false};
    std::thread thread_;
    // Worker thread only.
    bool stopping_ = false;
    bool connected_ = false;
    bool initFailed_ = false;
    std::chrono::steady_clock::time_point jobDeadline_;
    std::chrono::steady_clock::rep jobAnswerDeadline_ = 0;
    std::shared_ptr<std::atomic<bool>> jobUnanswered_;
    int jobTimeoutMs_ = defaultTimeoutMs;
    int jobQueryTimeoutMs_ = defaultTimeoutMs;
    std::uint64_t jobs_ = 0;
    std::optional<SelectionRead> selectionRead_;
    // What the current job asked already (parentOf, selectedChildCount), each beside a reference
    // on the object asked, so no other object takes its address during the job.
    struct JobAnswers {
        std::vector<std::pair<AccessibleRef, AccessibleRef>> parents;
        std::vector<std::pair<AccessibleRef, std::optional<gint>>> selectedCounts;
    };
    JobAnswers jobAnswers_;
    AtspiAccessible* desktop_ = nullptr;
    AtspiEventListener* listener_ = nullptr;
    std::map<std::int32_t, AccessibleRef> lastFocused_;
    // Applications by pid, while their own connection is open (application()).
    std::map<std::int32_t, AccessibleRef> applications_;
    // The pid behind each application's connection, by the connection's unique name.
    std::map<std::string, std::int32_t, std::less<>> processes_;
};

template <typename Result>
std::optional<Result> Worker::run(std::function<Result()> job, const Element& element) {
    const auto answerDeadline = element.answerDeadline.load();
    const int queryMs = element.timeoutMs.load();
    // The system-wide element asks every application: one that hangs says nothing of the one
    // whose element is found, which starts a mark of its own.
    const bool handedOn = element.kind != Element::Kind::systemWide;
    return run<Result>(
        [this, answerDeadline, queryMs, handedOn, unanswered = element.unanswered,
         job = std::move(job)]() -> Result {
            jobAnswerDeadline_ = answerDeadline;
            jobQueryTimeoutMs_ = queryMs;
            if (handedOn) {
                jobUnanswered_ = unanswered;
            }
            Result result = job();
            // libatspi drops the error of most calls that time out: a job that ran all its time
            // had one (or walked until its time was up). A Collection query that runs out of its
            // own, shorter time within a longer job does not count: a walk asks again.
            if (std::chrono::steady_clock::now() >= jobDeadline_ - timeoutSlack) {
                *unanswered = true;
            }
            jobUnanswered_.reset();
            jobAnswerDeadline_ = 0;
            return result;
        },
        element.callTimeoutMs(), element.unanswered);
}

template <typename Result>
std::optional<Result> Worker::run(std::function<Result()> job, int timeoutMs,
                                  std::shared_ptr<std::atomic<bool>> unanswered) {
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
            jobTimeoutMs_ = timeoutMs;
            jobQueryTimeoutMs_ = timeoutMs;
            ++jobs_;
            atspi_set_timeout(timeoutMs, timeoutMs);
            result = job();
            jobAnswers_ = {};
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
        if (unanswered) {
            *unanswered = true;
        }
        return std::nullopt;
    }
    return std::move(call->result);
}

} // namespace Platform::Atspi
