/*
 * Checks the X test desktop by running shell commands through popen and reading what they print.
 * missingDesktopParts returns at the first lack of a display or an answering server, since every
 * later check needs them. Otherwise it collects each of a missing window manager, accessibility
 * bus and Secret Service, joined by "; ". An empty result means all are present.
 */
#include "Support/WholeDesktop.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace TestSupport {

namespace {

// What the command printed; its arguments are fixed here, never taken from outside.
std::string output(const char* command) {
    // pclose as the deleter closes the pipe and waits for the command on every return path; a
    // failed popen leaves the pointer null and the text empty.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command, "r"), pclose);
    std::string text;
    if (pipe) {
        std::array<char, 512> buffer{};
        // Reads at most 511 characters per call; a longer line comes in several pieces, each
        // appended.
        while (std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) {
            text += buffer.data();
        }
    }
    return text;
}

} // namespace

std::string missingDesktopParts() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        return "no display (DISPLAY is not set)";
    }
    // Each check prints "up" only when its commands succeed, so empty output means the part is not
    // there.
    if (output("xdpyinfo >/dev/null 2>&1 && echo up").empty()) {
        return "the display " + std::string(display) + " does not answer";
    }
    std::string missing;
    // Joins parts with "; ": two lacks give "no window manager; no accessibility bus".
    auto add = [&](const std::string& part) { missing += (missing.empty() ? "" : "; ") + part; };
    // A window manager names its check window on the root, and that window is there.
    if (output("w=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -o '0x[0-9a-f]*') && "
               "xprop -id \"$w\" _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && echo up")
            .empty()) {
        add("no window manager");
    }
    if (output("xprop -root AT_SPI_BUS 2>/dev/null | grep -q unix: && echo up").empty()) {
        add("no accessibility bus");
    }
    // NameHasOwner answers with a boolean; "true" in the output means some process owns the Secret
    // Service name.
    if (output("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
               "--method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null")
            .find("true") == std::string::npos) {
        add("no Secret Service");
    }
    return missing;
}

} // namespace TestSupport
