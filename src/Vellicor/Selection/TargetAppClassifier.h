#pragma once

#include "Vellicor/Selection/SelectionInterfaces.h"

#include <set>
#include <string>
#include <vector>

namespace Platform {
class ProcessInspector;
class WindowSystem;
} // namespace Platform

namespace Vellicor {

// Tells web browsers, their web-app windows and applications built on a browser engine (Electron,
// the Chromium Embedded Framework) from other programs, by facts about the process: its
// executable, its windows' WM_CLASS and the engine files beside the executable. Nothing is
// cached: every call looks again.
class TargetAppClassifier final : public TargetAppClassifying {
public:
    TargetAppClassifier(const Platform::ProcessInspector& processes, Platform::WindowSystem& windows);
    bool isBrowserLikeHostProcess(std::int32_t pid) const override;
    bool isTerminalHostProcess(std::int32_t pid) const override;
    // Both questions in one pass that lists the process's windows once (the window system
    // answers each window it looks at with a round trip).
    bool isReadByCopyHostProcess(std::int32_t pid) const override;

    // The tables, exact and case-sensitive.
    static const std::set<std::string>& browserExecutableNames();
    static const std::set<std::string>& browserWindowClasses();
    // WM_CLASS instance prefixes of the windows a Chromium-based browser opens for web apps.
    static const std::vector<std::string>& webAppInstancePrefixes();
    // Paths, relative to the executable's folder, whose presence marks a browser engine.
    static const std::vector<std::string>& browserEngineMarkers();

private:
    bool isHostProcess(std::int32_t pid, bool orTerminal) const;
    const Platform::ProcessInspector& processes_;
    Platform::WindowSystem& windows_;
};

} // namespace Vellicor
