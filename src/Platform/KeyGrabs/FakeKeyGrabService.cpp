/*
 * Keeps key grabs as a vector of entries in registration order, each with a status derived by
 * evaluate() from its combination, the suspension flag, the other active entries and the
 * combinations marked as held elsewhere. update() re-derives one entry's status and emits
 * statusChanged only when it changed, while a new registration always emits. press() reaches only
 * entries whose status is active, so tests drive delivery through the same status rules.
 */
#include "Platform/KeyGrabs/FakeKeyGrabService.h"

#include "Platform/KeyGrabs/X11KeySymbols.h"

#include <algorithm>

namespace Platform {

KeyGrabStatus FakeKeyGrabService::setGrab(const QString& id, QKeyCombination combination) {
    // Evaluated before the new entry is pushed, so it cannot count as a holder of its own
    // combination.
    auto it =
        std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.id == id; });
    if (it == entries_.end()) {
        entries_.push_back(Entry{id, combination, evaluate(combination)});
        emit statusChanged(id, entries_.back().status);
        return entries_.back().status;
    }
    it->combination = combination;
    update(*it);
    return it->status;
}

void FakeKeyGrabService::removeGrab(const QString& id) {
    // Emits nothing and re-evaluates nobody: entries sharing the combination keep their status.
    std::erase_if(entries_, [&](const Entry& entry) { return entry.id == id; });
}

std::optional<KeyGrabStatus> FakeKeyGrabService::status(const QString& id) const {
    for (const Entry& entry : entries_) {
        if (entry.id == id) {
            return entry.status;
        }
    }
    return std::nullopt;
}

std::optional<QKeyCombination> FakeKeyGrabService::combination(const QString& id) const {
    for (const Entry& entry : entries_) {
        if (entry.id == id) {
            return entry.combination;
        }
    }
    return std::nullopt;
}

void FakeKeyGrabService::setSuspended(bool suspended) {
    // Every entry is re-evaluated even when the flag did not change, but statusChanged fires only
    // for entries whose status moved.
    suspended_ = suspended;
    for (Entry& entry : entries_) {
        update(entry);
    }
}

void FakeKeyGrabService::retryInactiveGrabs() {
    for (Entry& entry : entries_) {
        update(entry);
    }
}

bool FakeKeyGrabService::grabKeyboard(WId window) {
    // 0 means "not held" in keyboardWindow_, so it cannot be accepted as a window.
    if (keyboardHeldElsewhere_ || window == 0) {
        return false;
    }
    keyboardWindow_ = window;
    return true;
}

void FakeKeyGrabService::releaseKeyboard() {
    keyboardWindow_ = 0;
}

int FakeKeyGrabService::press(QKeyCombination combination, std::uint32_t serverTime) {
    // The ids are collected before any signal goes out, so a slot that calls setGrab() or
    // removeGrab() cannot invalidate the loop over entries_.
    std::vector<QString> matching;
    for (const Entry& entry : entries_) {
        if (entry.status == KeyGrabStatus::active && entry.combination == combination) {
            matching.push_back(entry.id);
        }
    }
    for (const QString& id : matching) {
        emit pressed(id, serverTime);
    }
    return static_cast<int>(matching.size());
}

void FakeKeyGrabService::holdElsewhere(QKeyCombination combination) {
    heldElsewhere_.push_back(combination);
}

void FakeKeyGrabService::releaseElsewhere(QKeyCombination combination) {
    // Drops every copy of the combination; grabs already refused stay so until
    // retryInactiveGrabs() or setGrab().
    std::erase(heldElsewhere_, combination);
}

std::vector<QString> FakeKeyGrabService::ids() const {
    std::vector<QString> result;
    for (const Entry& entry : entries_) {
        result.push_back(entry.id);
    }
    return result;
}

KeyGrabStatus FakeKeyGrabService::evaluate(QKeyCombination combination) const {
    // The key check comes first, so an unsupported combination reads unsupportedKey even while
    // suspended.
    if (!keysymForQtKey(combination.key(), combination.keyboardModifiers())) {
        return KeyGrabStatus::unsupportedKey;
    }
    if (suspended_) {
        return KeyGrabStatus::suspended;
    }
    // A combination this service already holds for another id is shared, as on the desktop.
    const bool ours = std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) {
        return entry.combination == combination && entry.status == KeyGrabStatus::active;
    });
    if (!ours &&
        std::find(heldElsewhere_.begin(), heldElsewhere_.end(), combination) != heldElsewhere_.end()) {
        return KeyGrabStatus::heldByAnotherProgram;
    }
    return KeyGrabStatus::active;
}

void FakeKeyGrabService::update(Entry& entry) {
    const KeyGrabStatus previous = entry.status;
    // Without this reset an active entry would find itself as holder and stay active: with A
    // active on Ctrl+K, holdElsewhere(Ctrl+K) and a retry now turn A into heldByAnotherProgram.
    entry.status = KeyGrabStatus::unavailable; // not counted as a holder of its own combination
    entry.status = evaluate(entry.combination);
    if (entry.status != previous) {
        emit statusChanged(entry.id, entry.status);
    }
}

} // namespace Platform
