#include "Vellicor/Selection/LatePaste.h"

#include "DezodiduvOdar/AILogger.h"
#include "Platform/Clock/SystemClock.h"

#include <mutex>

namespace Vellicor {

using Platform::ClipboardSnapshot;
using State = Platform::PasteHold::State;

// Every call goes to the clipboard, but the restore of the user's clipboard while the target has
// not asked for the answer, which becomes the hold. Armed by the write's thread after its paste
// key; the hand-back restores from its poll, on the GUI thread.
class LatePaste::HandBackClipboard final : public Platform::Clipboard {
public:
    HandBackClipboard(LatePaste& owner, Platform::Clipboard& clipboard)
        : owner_(owner), clipboard_(clipboard) {}

    void arm(std::int32_t targetPid, std::string answer, ClipboardSnapshot user, std::int64_t fetches) {
        std::lock_guard lock(mutex_);
        targetPid_ = targetPid;
        answer_ = std::move(answer);
        user_ = std::move(user);
        fetches_ = fetches;
        armed_ = targetPid != 0;
    }
    void disarm() {
        std::lock_guard lock(mutex_);
        armed_ = false;
    }

    ClipboardSnapshot snapshot() override { return clipboard_.snapshot(); }
    ClipboardSnapshot snapshotWithin(std::chrono::milliseconds bound) override {
        return clipboard_.snapshotWithin(bound);
    }
    using Clipboard::restore;
    bool restore(const ClipboardSnapshot& snapshot, std::optional<std::uint64_t> ownerSeen) override {
        // Only the hand-back's own restore, from its poll on the GUI thread (a reading that settles
        // it from its worker is the user acting), and only while our answer is still on the
        // clipboard: another program's copy meanwhile is the user's newest, and stays.
        if (Platform::isGuiThread()) {
            std::unique_lock lock(mutex_);
            if (armed_ && snapshot == user_ && clipboard_.fetchCountBy(targetPid_) == fetches_ &&
                clipboard_.ownerIsProcess(owner_.platform_.processes.currentProcessID()) != false) {
                armed_ = false;
                const std::int32_t target = targetPid_;
                const std::string answer = answer_;
                const ClipboardSnapshot user = user_;
                lock.unlock();
                if (owner_.startHold(target, answer, user)) {
                    return true;
                }
            }
        }
        return clipboard_.restore(snapshot, ownerSeen);
    }
    std::uint64_t ownerMark() override { return clipboard_.ownerMark(); }
    using Clipboard::setText;
    bool setText(const std::string& text, Platform::ClipboardUse use) override {
        return clipboard_.setText(text, use);
    }
    std::optional<std::string> text() override { return clipboard_.text(); }
    std::optional<Platform::ClipboardBytes> data(const std::string& format) override {
        return clipboard_.data(format);
    }
    std::int64_t changeCount() override { return clipboard_.changeCount(); }
    std::int64_t fetchCount() override { return clipboard_.fetchCount(); }
    std::int64_t fetchCountBy(std::int32_t pid) override { return clipboard_.fetchCountBy(pid); }
    std::optional<bool> ownerIsProcess(std::int32_t pid) override { return clipboard_.ownerIsProcess(pid); }
    std::optional<std::string> primarySelectionText() override { return clipboard_.primarySelectionText(); }

private:
    LatePaste& owner_;
    Platform::Clipboard& clipboard_;
    std::mutex mutex_;
    std::int32_t targetPid_ = 0;
    std::string answer_;
    ClipboardSnapshot user_;
    std::int64_t fetches_ = 0;
    bool armed_ = false;
};

struct LatePaste::Held {
    std::int32_t targetPid;
    ClipboardSnapshot user;
    std::int64_t presses;
    Platform::UserPressCounting counting;
    std::optional<Platform::Clock::TimePoint> askedAt;
    std::int64_t asks = 0;
};

LatePaste::LatePaste(const SelectionPlatform& platform, DezodiduvOdar::AILogger& logger,
                     Platform::PasteHold& hold)
    : platform_(platform), logger_(logger), hold_(hold),
      handBack_(std::make_unique<HandBackClipboard>(*this, platform.clipboard)),
      alive_(std::make_shared<LatePaste*>(this)) {}

LatePaste::~LatePaste() {
    alive_.reset();
    finish();
}

Platform::Clipboard& LatePaste::handBackClipboard(std::int32_t targetPid, const std::string& answer,
                                                  const ClipboardSnapshot& user,
                                                  std::int64_t fetchesBeforeKeys) {
    handBack_->arm(targetPid, answer, user, fetchesBeforeKeys);
    return *handBack_;
}

bool LatePaste::startHold(std::int32_t target, const std::string& answer, const ClipboardSnapshot& user) {
    finish();
    if (!hold_.hold(target, answer, user)) {
        logger_.info("Replacement: the late paste could not be held; the clipboard is put back as it was.");
        return false;
    }
    // Refused before the write is told not written: no ask of the target's is served after.
    hold_.refuseTarget();
    auto& presses = platform_.lateCopies.presses();
    held_ = std::unique_ptr<Held>(
        new Held{target, user, presses.count(), Platform::UserPressCounting(presses), std::nullopt, 0});
    logger_.info("Replacement: the target has not asked for the pasted text; it was not written, and its "
                 "late ask gets nothing, every other program the user's clipboard.");
    const std::uint64_t generation = ++generation_;
    platform_.clock.schedule(pollInterval, [weak = std::weak_ptr<LatePaste*>(alive_), generation] {
        if (auto alive = weak.lock()) {
            (*alive)->poll(generation);
        }
    });
    return true;
}

void LatePaste::poll(std::uint64_t generation) {
    if (generation != generation_ || !held_) {
        return;
    }
    const auto now = platform_.clock.now();
    switch (hold_.state()) {
    case State::idle:
        held_.reset();
        return;
    case State::lost:
        logger_.info("Replacement: another program's copy replaced the held clipboard; it stays.");
        hold_.release();
        held_.reset();
        return;
    case State::targetTook:
        if (!held_->askedAt) {
            held_->askedAt = now;
            logger_.info("Replacement: the target asked for the pasted text late; it got nothing.");
        }
        if (const std::int64_t asks = hold_.targetAsks(); asks != held_->asks) {
            held_->asks = asks;
            held_->askedAt = now;
        }
        if (now >= *held_->askedAt + Platform::seconds(quietAfterAsks)) {
            end(nullptr);
            return;
        }
        break;
    case State::holding: {
        if (!platform_.processes.isRunning(held_->targetPid)) {
            end("the target is gone");
            return;
        }
        // A press in another program than the target (and this one, whose presses are not
        // counted) is the user moving on.
        auto& presses = platform_.lateCopies.presses();
        const std::int32_t focus = platform_.windows.keyboardFocusProcessID();
        if (presses.count() != held_->presses) {
            held_->presses = presses.count();
            if (focus != 0 && focus != held_->targetPid) {
                end("the user acted in another program");
                return;
            }
        }
        break;
    }
    }
    platform_.clock.schedule(pollInterval, [weak = std::weak_ptr<LatePaste*>(alive_), generation] {
        if (auto alive = weak.lock()) {
            (*alive)->poll(generation);
        }
    });
}

// The user's clipboard goes back to being served as after any restore; a copy another program
// made meanwhile is kept.
void LatePaste::end(const char* why) {
    if (why != nullptr) {
        logger_.info(std::string("Replacement: the late paste's hold ended (") + why + ").");
    }
    auto& clipboard = platform_.clipboard;
    if (hold_.state() != State::lost && !clipboard.restore(held_->user, clipboard.ownerMark())) {
        logger_.info("Replacement: the clipboard changed during the late paste's hold; it stays.");
    }
    hold_.release();
    held_.reset();
    ++generation_;
}

void LatePaste::finish() {
    handBack_->disarm();
    if (held_) {
        end("a new paste or quit");
    }
}

} // namespace Vellicor
