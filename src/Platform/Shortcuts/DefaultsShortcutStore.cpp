/*
 * Persists each shortcut as portable key text in the shared user defaults, one key per name.
 * shortcutChanged is emitted only when the stored text actually changes.
 */
#include "Platform/Shortcuts/DefaultsShortcutStore.h"

namespace Platform {

DefaultsShortcutStore::DefaultsShortcutStore(std::shared_ptr<UserDefaults> defaults, QObject* parent)
    : ShortcutStore(parent), defaults_(std::move(defaults)) {}

std::optional<KeyboardShortcut> DefaultsShortcutStore::shortcut(const std::string& name) const {
    auto text = defaults_->string(keyPrefix + name);
    if (!text) {
        return std::nullopt;
    }
    // Text that does not parse reads as no shortcut rather than as an error.
    return KeyboardShortcut::fromPortableText(QString::fromStdString(*text));
}

void DefaultsShortcutStore::setShortcut(const std::string& name,
                                        const std::optional<KeyboardShortcut>& shortcut) {
    const std::string key = keyPrefix + name;
    {
        std::lock_guard lock(writeMutex_);
        auto previous = defaults_->string(key);
        if (shortcut) {
            std::string text = shortcut->portableText().toStdString();
            // The comparison is on stored text, not on parsed shortcuts, so equal text skips both
            // the write and the signal.
            if (previous == text) {
                return;
            }
            defaults_->setString(key, text);
        } else {
            if (!previous) {
                return;
            }
            defaults_->remove(key);
        }
    }
    // Emitted after the lock is released, so a slot that calls back into the store does not
    // deadlock on writeMutex_.
    emit shortcutChanged(QString::fromStdString(name));
}

} // namespace Platform
