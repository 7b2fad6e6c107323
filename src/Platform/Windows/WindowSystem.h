#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Platform {

// The two halves of a top-level window's WM_CLASS.
struct WindowClass {
    std::string instance;
    std::string className;
    friend bool operator==(const WindowClass&, const WindowClass&) = default;
};

// The window manager's view of applications: which one is frontmost, bringing one to the
// front, and what its windows call themselves. Callable from any thread.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;
    // The pid owning the active window; 0 when there is none or it is unknown.
    virtual std::int32_t frontmostProcessID() = 0;
    // Asks the window manager to activate the process's top-most window; false when the
    // process has no window to activate.
    virtual bool activate(std::int32_t pid) = 0;
    // The pid owning the window that holds the X keyboard focus (the window the next key goes
    // to); 0 when there is none or it is unknown.
    virtual std::int32_t keyboardFocusProcessID() = 0;
    virtual std::vector<WindowClass> windowClasses(std::int32_t pid) = 0;
    // The pid owning the PRIMARY selection (the text last selected anywhere); 0 when unknown.
    virtual std::int32_t primarySelectionOwnerProcessID() = 0;
};

} // namespace Platform
