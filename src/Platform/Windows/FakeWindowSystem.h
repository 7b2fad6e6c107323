#pragma once

#include "Platform/Windows/WindowSystem.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace Platform {

// A window manager held in memory. activate() makes the pid frontmost at once unless a hook
// decides otherwise (a target that never comes forward, or comes forward later). The keyboard
// focus goes with the frontmost application unless set apart.
class FakeWindowSystem final : public WindowSystem {
public:
    std::int32_t frontmostProcessID() override;
    bool activate(std::int32_t pid) override;
    std::int32_t keyboardFocusProcessID() override;
    std::vector<WindowClass> windowClasses(std::int32_t pid) override;
    std::int32_t primarySelectionOwnerProcessID() override;

    void setFrontmost(std::int32_t pid);
    // Where the keyboard focus is when it is not where the active window is (an application slow
    // to take it); none: it follows the active window.
    void setKeyboardFocus(std::optional<std::int32_t> pid);
    void setWindowClasses(std::int32_t pid, std::vector<WindowClass> classes);
    void setPrimarySelectionOwner(std::int32_t pid);
    // Replaces the default behaviour of activate (the hook answers what activate answers).
    void setActivationHook(std::function<bool(std::int32_t pid)> hook);
    std::vector<std::int32_t> activations() const;

private:
    mutable std::mutex mutex_;
    std::int32_t frontmost_ = 0;
    std::int32_t primaryOwner_ = 0;
    std::optional<std::int32_t> keyboardFocus_;
    std::map<std::int32_t, std::vector<WindowClass>> classes_;
    std::function<bool(std::int32_t)> hook_;
    std::vector<std::int32_t> activations_;
};

} // namespace Platform
