/*
 * Decides whether a process is a browser, one of a browser's web-app windows or a program built on
 * a browser engine, and, for the copy path, whether it is a terminal too. Both browser questions
 * go through isHostProcess, which tries the executable's file name, then each window's WM_CLASS
 * class and instance, then engine files beside the executable. It answers true at the first match.
 * The tables are function-local statics, built on first use and shared by every instance.
 */
#include "Vellicor/Selection/TargetAppClassifier.h"

#include "Platform/Processes/ProcessInspector.h"
#include "Platform/Windows/WindowSystem.h"
#include "Vellicor/Selection/TerminalHosts.h"

namespace Vellicor {

TargetAppClassifier::TargetAppClassifier(const Platform::ProcessInspector& processes,
                                         Platform::WindowSystem& windows)
    : processes_(processes), windows_(windows) {}

const std::set<std::string>& TargetAppClassifier::browserExecutableNames() {
    static const std::set<std::string> names{
        "firefox",
        "firefox-esr",
        "firefox-bin",
        "firefox-developer-edition",
        "librewolf",
        "waterfox",
        "floorp",
        "chromium",
        "chromium-browser",
        "chrome",
        "google-chrome",
        "google-chrome-stable",
        "google-chrome-beta",
        "google-chrome-unstable",
        "brave",
        "brave-browser",
        "msedge",
        "microsoft-edge",
        "vivaldi-bin",
        "opera",
        "epiphany",
        "thorium",
    };
    return names;
}

const std::set<std::string>& TargetAppClassifier::browserWindowClasses() {
    // Matching is exact, so a class appears once for each capitalization the set should accept.
    static const std::set<std::string> classes{
        "firefox",          "Firefox",        "firefox-esr",    "Firefox-esr",
        "librewolf",        "LibreWolf",      "Chromium",       "chromium",
        "Chromium-browser", "Google-chrome",  "google-chrome",  "Brave-browser",
        "brave-browser",    "Microsoft-edge", "microsoft-edge", "Vivaldi-stable",
        "vivaldi-stable",   "Opera",          "opera",          "Epiphany",
    };
    return classes;
}

const std::vector<std::string>& TargetAppClassifier::webAppInstancePrefixes() {
    static const std::vector<std::string> prefixes{"crx_"};
    return prefixes;
}

const std::vector<std::string>& TargetAppClassifier::browserEngineMarkers() {
    static const std::vector<std::string> markers{"libcef.so", "resources/app.asar",
                                                  "resources/electron.asar", "chrome-sandbox"};
    return markers;
}

bool TargetAppClassifier::isBrowserLikeHostProcess(std::int32_t pid) const {
    return isHostProcess(pid, false);
}

bool TargetAppClassifier::isReadByCopyHostProcess(std::int32_t pid) const {
    return isHostProcess(pid, true);
}

// One pass over the process and its windows answers both questions, so an opening lists the
// windows once.
bool TargetAppClassifier::isHostProcess(std::int32_t pid, bool orTerminal) const {
    // A pid of zero or below, or one no longer running, is never a host, and nothing more is asked
    // about it.
    if (pid <= 0 || !processes_.isRunning(pid)) {
        return false;
    }
    const auto executable = processes_.executablePath(pid);
    if (executable) {
        const std::string name = executable->filename().string();
        // Only the file name is compared, so /opt/brave.com/brave/brave matches "brave", while
        // "Brave" would not.
        if (browserExecutableNames().count(name) != 0 || (orTerminal && terminalKeysForName(name))) {
            return true;
        }
    }
    for (const auto& windowClass : windows_.windowClasses(pid)) {
        if (browserWindowClasses().count(windowClass.className) != 0 ||
            (orTerminal && terminalKeysForName(windowClass.className))) {
            return true;
        }
        // The web-app prefix counts for both questions, so every browser-like host is also read by
        // copy.
        for (const auto& prefix : webAppInstancePrefixes()) {
            if (windowClass.instance.starts_with(prefix)) {
                return true;
            }
        }
    }
    // With no executable path there is no folder in which to look for engine files.
    if (!executable) {
        return false;
    }
    // Checked last, after the window list. For /opt/app/app, an existing /opt/app/libcef.so or
    // /opt/app/resources/app.asar makes the process a host.
    for (const auto& marker : browserEngineMarkers()) {
        if (processes_.pathExists(executable->parent_path() / marker)) {
            return true;
        }
    }
    return false;
}

bool TargetAppClassifier::isTerminalHostProcess(std::int32_t pid) const {
    // The browser tables play no part here: only terminalKeys decides.
    return pid != 0 && processes_.isRunning(pid) && terminalKeys(processes_, windows_, pid).has_value();
}

} // namespace Vellicor
