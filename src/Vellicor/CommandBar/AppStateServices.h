#pragma once

#include "Platform/Clipboard/Clipboard.h"
#include "Platform/Windows/WindowSystem.h"

#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace Vellicor {

// Which process owns the window the user is working in.
class FrontmostProcessSource {
public:
    virtual ~FrontmostProcessSource() = default;
    // 0 when there is none or it is unknown.
    virtual std::int32_t frontmostPid() = 0;
};

// The window manager's active window.
class WindowSystemFrontmostProcess final : public FrontmostProcessSource {
public:
    explicit WindowSystemFrontmostProcess(Platform::WindowSystem& windows) : windows_(windows) {}
    std::int32_t frontmostPid() override { return windows_.frontmostProcessID(); }

private:
    Platform::WindowSystem& windows_;
};

// Puts text on the desktop clipboard (main thread).
class ClipboardWriting {
public:
    virtual ~ClipboardWriting() = default;
    // Replaces whatever the clipboard held with plain text.
    virtual void writeText(const std::string& text) = 0;
};

class QtClipboardWriter final : public ClipboardWriting {
public:
    void writeText(const std::string& text) override;
};

// Through the clipboard service that selection reading and replacement use, so its change
// count sees the copy as ours.
class PlatformClipboardWriter final : public ClipboardWriting {
public:
    explicit PlatformClipboardWriter(Platform::Clipboard& clipboard) : clipboard_(clipboard) {}
    void writeText(const std::string& text) override { clipboard_.setText(text); }

private:
    Platform::Clipboard& clipboard_;
};

// One cancellable piece of work deferred on the main thread; scheduling again replaces the
// pending one. Tests substitute a version they fire by hand.
class DeferredWork {
public:
    virtual ~DeferredWork() = default;
    virtual void schedule(std::chrono::milliseconds delay, std::function<void()> work) = 0;
    virtual void cancel() = 0;
};

// A single-shot QTimer, stopped before it is restarted.
class TimerDeferredWork final : public DeferredWork {
public:
    TimerDeferredWork();
    void schedule(std::chrono::milliseconds delay, std::function<void()> work) override;
    void cancel() override;

private:
    QTimer timer_;
    std::function<void()> work_;
};

} // namespace Vellicor
