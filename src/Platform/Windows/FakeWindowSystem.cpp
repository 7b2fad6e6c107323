/*
 * Keeps every fact of the in-memory window manager behind one mutex, so a test can set values on
 * one thread while the code under test reads them on another. activate() records each pid before
 * deciding what happens, and activations() returns a copy of that record.
 */
#include "Platform/Windows/FakeWindowSystem.h"

namespace Platform {

std::int32_t FakeWindowSystem::frontmostProcessID() {
    std::lock_guard lock(mutex_);
    return frontmost_;
}

bool FakeWindowSystem::activate(std::int32_t pid) {
    // The hook is copied out and called only after the lock is released, so a hook may call back
    // into this object, setFrontmost for instance, without deadlocking.
    std::function<bool(std::int32_t)> hook;
    {
        std::lock_guard lock(mutex_);
        activations_.push_back(pid);
        hook = hook_;
        if (!hook) {
            // Without a hook, activation succeeds at once and moves the frontmost pid; the
            // keyboard focus follows unless setKeyboardFocus set it apart.
            frontmost_ = pid;
            return true;
        }
    }
    return hook(pid);
}

std::int32_t FakeWindowSystem::keyboardFocusProcessID() {
    std::lock_guard lock(mutex_);
    // An unset focus follows frontmost_: with frontmost 42 and no focus set, this answers 42.
    return keyboardFocus_.value_or(frontmost_);
}

std::vector<WindowClass> FakeWindowSystem::windowClasses(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    auto found = classes_.find(pid);
    // An unknown pid gets an empty list, and the lookup adds no entry for it.
    return found == classes_.end() ? std::vector<WindowClass>{} : found->second;
}

std::int32_t FakeWindowSystem::primarySelectionOwnerProcessID() {
    std::lock_guard lock(mutex_);
    return primaryOwner_;
}

void FakeWindowSystem::setFrontmost(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    frontmost_ = pid;
}

void FakeWindowSystem::setKeyboardFocus(std::optional<std::int32_t> pid) {
    std::lock_guard lock(mutex_);
    keyboardFocus_ = pid;
}

void FakeWindowSystem::setWindowClasses(std::int32_t pid, std::vector<WindowClass> classes) {
    std::lock_guard lock(mutex_);
    classes_[pid] = std::move(classes);
}

void FakeWindowSystem::setPrimarySelectionOwner(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    primaryOwner_ = pid;
}

void FakeWindowSystem::setActivationHook(std::function<bool(std::int32_t)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

std::vector<std::int32_t> FakeWindowSystem::activations() const {
    std::lock_guard lock(mutex_);
    return activations_;
}

} // namespace Platform
