/*
 * Sets up an in-memory desktop for selection tests: a fixture that owns fake accessibility,
 * clipboard, keyboard, window, process, clock and key-press services, plus a logger. It builds the
 * LateCopyGuard and TargetAppClassifier on top of those fakes, and hands a SelectionPlatform view
 * of them to the code under test. Helpers script the frontmost program's Ctrl+C and Ctrl+V
 * behaviour, register browser processes and pick log lines by prefix.
 */
#pragma once

#include "Platform/Accessibility/FakeAccessibility.h"
#include "Platform/Clipboard/FakeClipboard.h"
#include "Platform/Clock/FakeClock.h"
#include "Platform/Keyboard/FakeKeyboard.h"
#include "Platform/Pointer/FakeUserPresses.h"
#include "Platform/Processes/FakeProcessInspector.h"
#include "Platform/Windows/FakeWindowSystem.h"
#include "Support/QtTestApplication.h"
#include "Support/RecordingLogger.h"
#include "Vellicor/Selection/SelectionPlatform.h"
#include "Vellicor/Selection/TargetAppClassifier.h"

#include <QApplication>

namespace TestSupport {

inline void ensureApplication() {
    qtApplication();
}

// Every desktop service as an in-memory fake, wired together: an editor (pid 100) frontmost,
// this process as pid 4242, a virtual clock.
struct SelectionTestRig {
    static constexpr std::int32_t editorPid = 100;
    static constexpr std::int32_t ownPid = 4242;

    Platform::FakeAccessibility accessibility;
    Platform::FakeClipboard clipboard;
    Platform::FakeKeyboard keyboard;
    Platform::FakeWindowSystem windows;
    Platform::FakeProcessInspector processes{ownPid};
    Platform::FakeClock clock;
    RecordingLogger logger;
    Platform::FakeUserPresses presses;
    // Members are built in declaration order, so presses, processes and windows must stay declared
    // above the objects that take them in their constructors.
    Vellicor::LateCopyGuard lateCopies{presses};
    Vellicor::TargetAppClassifier classifier{processes, windows};

    SelectionTestRig() {
        processes.addProcess(editorPid, {1, std::filesystem::path("/usr/bin/mousepad")});
        windows.setFrontmost(editorPid);
    }

    // The returned platform is built from the rig's own members, so the rig must outlive it.
    Vellicor::SelectionPlatform platform() {
        return {accessibility, clipboard, keyboard, windows, processes, clock, lateCopies};
    }

    void addBrowser(std::int32_t pid) {
        processes.addProcess(pid, {1, std::filesystem::path("/usr/lib/firefox-esr/firefox-esr")});
    }

    // The frontmost application copies its selection this long after each Ctrl+C, and asks for
    // the clipboard's text soon after each Ctrl+V, as it pastes.
    void copiesOnCtrlC(std::string text, double delay = 0.03) {
        // The hook captures this, so the rig must outlive any callback it schedules; only the two
        // chords below act, and any other key does nothing.
        keyboard.setHook([this, text, delay](const Platform::KeyChord& chord) {
            if (chord == Platform::KeyChord{true, false, false, "c"}) {
                clock.schedule(delay, [this, text] { clipboard.writeTextAsOtherOwner(text); });
            } else if (chord == Platform::KeyChord{true, false, false, "v"}) {
                clock.schedule(0.005, [this] { clipboard.fetchAsOtherProgram("text/plain;charset=utf-8"); });
            }
        });
    }

    std::vector<std::string> linesStartingWith(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& line : logger.lines()) {
            // rfind starting at position 0 can only match at 0, so this is a prefix test; an empty
            // prefix matches every line.
            if (line.rfind(prefix, 0) == 0) {
                found.push_back(line);
            }
        }
        return found;
    }
};

inline Platform::ClipboardBytes bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

} // namespace TestSupport
