/*
 * Declares a map-backed ShortcutStore whose all() returns every recorded shortcut at once. It
 * inherits the base class constructors unchanged.
 */
#pragma once

#include "Platform/Shortcuts/ShortcutStore.h"

#include <map>
#include <mutex>

namespace Platform {

// Recorded shortcuts in memory, for tests.
class InMemoryShortcutStore final : public ShortcutStore {
    Q_OBJECT

public:
    using ShortcutStore::ShortcutStore;

    std::optional<KeyboardShortcut> shortcut(const std::string& name) const override;
    void setShortcut(const std::string& name, const std::optional<KeyboardShortcut>& shortcut) override;
    std::map<std::string, KeyboardShortcut> all() const;

private:
    // Declared mutable so the const readers can lock it.
    mutable std::mutex mutex_;
    std::map<std::string, KeyboardShortcut> shortcuts_;
};

} // namespace Platform
