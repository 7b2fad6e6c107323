/*
 * A test keyboard that logs chords and modifier releases under one mutex, so readers on any thread
 * see a consistent history.
 */
#include "Platform/Keyboard/FakeKeyboard.h"

namespace Platform {

void FakeKeyboard::releaseHeldModifiers() {
    std::lock_guard lock(mutex_);
    ++releases_;
    events_.push_back("release-modifiers");
}

bool FakeKeyboard::post(const KeyChord& chord) {
    std::function<void(const KeyChord&)> hook;
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(chord);
        events_.push_back(chord.description());
        // The hook is copied under the lock but called after the lock is released, so it can call
        // posted() or events() without deadlocking. post() never reports failure.
        hook = hook_;
    }
    if (hook) {
        hook(chord);
    }
    return true;
}

void FakeKeyboard::setHook(std::function<void(const KeyChord&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

std::vector<KeyChord> FakeKeyboard::posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
}

int FakeKeyboard::modifierReleases() const {
    std::lock_guard lock(mutex_);
    return releases_;
}

std::vector<std::string> FakeKeyboard::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

} // namespace Platform
