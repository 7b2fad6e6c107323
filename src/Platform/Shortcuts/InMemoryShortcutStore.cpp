/*
 * Keeps shortcuts in a mutex-guarded map. Like the defaults-backed store, it emits shortcutChanged
 * only for a real change, and only after the lock is released.
 */
#include "Platform/Shortcuts/InMemoryShortcutStore.h"

namespace Platform {

std::optional<KeyboardShortcut> InMemoryShortcutStore::shortcut(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto found = shortcuts_.find(name);
    if (found == shortcuts_.end()) {
        return std::nullopt;
    }
    return found->second;
}

void InMemoryShortcutStore::setShortcut(const std::string& name,
                                        const std::optional<KeyboardShortcut>& shortcut) {
    {
        std::lock_guard lock(mutex_);
        auto found = shortcuts_.find(name);
        if (shortcut) {
            // Setting the same shortcut again does nothing and emits no signal.
            if (found != shortcuts_.end() && found->second == *shortcut) {
                return;
            }
            shortcuts_.insert_or_assign(name, *shortcut);
        } else {
            // Clearing a name that has no shortcut is likewise silent.
            if (found == shortcuts_.end()) {
                return;
            }
            shortcuts_.erase(found);
        }
    }
    emit shortcutChanged(QString::fromStdString(name));
}

std::map<std::string, KeyboardShortcut> InMemoryShortcutStore::all() const {
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock, so callers can iterate it without holding mutex_.
    return shortcuts_;
}

} // namespace Platform
