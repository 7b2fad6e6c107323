/*
 * Decides whether a process is a terminal and which copy and paste chords it takes. terminalKeys
 * tries the executable's file name first, then the class of each of the process's windows. Each
 * candidate is lower-cased and looked up in one table that is built on first use. The first list's
 * names map to both chords. The xterm and rxvt kin map to an entry with neither chord, which still
 * counts as a match, unlike a name missing from the table.
 */
#include "Vellicor/Selection/TerminalHosts.h"

#include "Platform/Processes/ProcessInspector.h"
#include "Platform/Windows/WindowSystem.h"

#include <QString>
#include <map>

namespace Vellicor {

namespace {

const Platform::KeyChord ctrlShiftC{true, true, false, "c"};
const Platform::KeyChord ctrlShiftV{true, true, false, "v"};

// Executable names and WM_CLASS classes, lower-case.
const std::map<std::string, TerminalKeys>& terminalTable() {
    // Built once, on the first call; C++ makes that first initialisation thread-safe, so lookups
    // made at the same time all see one finished table.
    static const std::map<std::string, TerminalKeys> table = [] {
        std::map<std::string, TerminalKeys> entries;
        for (const char* name : {"gnome-terminal",
                                 "gnome-terminal-server",
                                 "konsole",
                                 "xfce4-terminal",
                                 "mate-terminal",
                                 "tilix",
                                 "terminator",
                                 "kitty",
                                 "alacritty",
                                 "wezterm",
                                 "wezterm-gui",
                                 "lxterminal",
                                 "qterminal",
                                 "terminology",
                                 "foot",
                                 "sakura",
                                 "guake",
                                 "tilda",
                                 "ptyxis",
                                 "kgx",
                                 "org.gnome.console",
                                 "deepin-terminal",
                                 "cool-retro-term",
                                 "terminal"}) {
            entries[name] = TerminalKeys{ctrlShiftC, ctrlShiftV};
        }
        for (const char* name : {"xterm", "uxterm", "lxterm", "koi8rxterm", "rxvt", "urxvt", "rxvt-unicode",
                                 "urxvtd", "st", "st-256color", "aterm", "eterm", "mlterm"}) {
            // An empty TerminalKeys still marks a terminal: the returned optional is engaged and
            // only its chords are absent. The names in the two lists don't overlap, so no entry
            // overwrites another.
            entries[name] = TerminalKeys{};
        }
        return entries;
    }();
    return table;
}

std::string lowered(const std::string& text) {
    // Lower-casing goes through QString, so non-ASCII letters fold too; for example "Konsole"
    // becomes "konsole" and matches.
    return QString::fromStdString(text).toLower().toStdString();
}

} // namespace

std::optional<TerminalKeys> terminalKeysForName(const std::string& name) {
    const auto& table = terminalTable();
    // The match is exact after lower-casing: "org.gnome.Console" becomes "org.gnome.console" and
    // hits, while "konsole-wrapper" misses.
    auto found = table.find(lowered(name));
    if (found == table.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<TerminalKeys> terminalKeys(const Platform::ProcessInspector& processes,
                                         Platform::WindowSystem& windows, std::int32_t pid) {
    // A zero or negative pid is rejected before either lookup is tried.
    if (pid <= 0) {
        return std::nullopt;
    }
    if (auto executable = processes.executablePath(pid)) {
        // Only the path's last component is compared; for example "/usr/bin/kitty" gives "kitty".
        // A hit here skips the window query.
        if (auto keys = terminalKeysForName(executable->filename().string())) {
            return keys;
        }
    }
    // Reached when the executable path is unavailable or its name isn't listed. The first window
    // class that matches decides the result.
    for (const auto& windowClass : windows.windowClasses(pid)) {
        if (auto keys = terminalKeysForName(windowClass.className)) {
            return keys;
        }
    }
    return std::nullopt;
}

} // namespace Vellicor
