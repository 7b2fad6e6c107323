#pragma once

#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Shortcuts/ShortcutStore.h"

#include <mutex>

namespace Platform {

// Keeps each recorded shortcut in the user defaults, as portable text under
// "KeyboardShortcuts_" + name. A stored text that does not parse reads as no shortcut.
class DefaultsShortcutStore final : public ShortcutStore {
    Q_OBJECT

public:
    static constexpr const char* keyPrefix = "KeyboardShortcuts_";

    explicit DefaultsShortcutStore(std::shared_ptr<UserDefaults> defaults, QObject* parent = nullptr);

    std::optional<KeyboardShortcut> shortcut(const std::string& name) const override;
    void setShortcut(const std::string& name, const std::optional<KeyboardShortcut>& shortcut) override;

private:
    std::shared_ptr<UserDefaults> defaults_;
    std::mutex writeMutex_; // keeps read-compare-write of one change together
};

} // namespace Platform
