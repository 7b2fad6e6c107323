/*
 * One mutex guards every flag and counter, and one condition variable is notified on every change.
 * That single variable wakes both the calls waiting at a gate and a test waiting in
 * waitForBlockedRead or waitForBlockedWrite. A read, or a write through passWriteGate, counts
 * itself, marks itself blocked and waits for its gate to open before it touches the in-memory
 * items.
 */
#include "Support/GatedSecretStore.h"

namespace TestSupport {

void GatedSecretStore::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

void GatedSecretStore::open() {
    {
        std::lock_guard lock(mutex_);
        closed_ = false;
    }
    // Notifying after the lock is released lets the woken waiters take the mutex at once.
    changed_.notify_all();
}

bool GatedSecretStore::waitForBlockedRead(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before waiting, so a read that is already blocked returns true
    // straight away.
    return changed_.wait_for(lock, timeout, [this] { return blocked_ > 0; });
}

int GatedSecretStore::readCount() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

void GatedSecretStore::holdWrites() {
    std::lock_guard lock(mutex_);
    writesHeld_ = true;
}

void GatedSecretStore::releaseWrites() {
    {
        std::lock_guard lock(mutex_);
        writesHeld_ = false;
    }
    changed_.notify_all();
}

bool GatedSecretStore::waitForBlockedWrite(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return blockedWrites_ > 0; });
}

int GatedSecretStore::writeCount() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

void GatedSecretStore::passWriteGate() {
    std::unique_lock lock(mutex_);
    ++writes_;
    ++blockedWrites_;
    // This notification comes before the wait, so a test in waitForBlockedWrite sees
    // blockedWrites_ rise while this call is held.
    changed_.notify_all();
    changed_.wait(lock, [this] { return !writesHeld_; });
    --blockedWrites_;
}

Platform::SecretReadResult GatedSecretStore::read(std::string_view service, std::string_view account) {
    {
        std::unique_lock lock(mutex_);
        ++reads_;
        ++blocked_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !closed_; });
        --blocked_;
    }
    // The item store is read after the lock is released, so the gate's mutex is never held during
    // the store call.
    return items_.read(service, account);
}

} // namespace TestSupport
