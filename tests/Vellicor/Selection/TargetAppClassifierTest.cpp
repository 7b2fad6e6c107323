/*
 * Tests TargetAppClassifier against a fake process inspector and a fake window system. Each table
 * row registers process 77 with an optional executable path, that process's window classes, and
 * files said to exist beside the executable, then checks the classifier's answer for pid 77. A
 * browser-like host is expected from its executable name, a window class, or engine files in the
 * executable's directory. A read-by-copy host is expected to be browser-like or a terminal, and
 * must equal the two separate queries joined by or. Pid 0, and a pid that has windows but no
 * registered process, answer false.
 */
#include "Vellicor/Selection/TargetAppClassifier.h"

#include "Platform/Processes/FakeProcessInspector.h"
#include "Platform/Windows/FakeWindowSystem.h"

#include <gtest/gtest.h>

using namespace Vellicor;

namespace {

// One table row: browserLike is the expected answer for pid 77 built from the other fields.
struct Case {
    const char* name;
    const char* executable; // empty: unreadable
    std::vector<Platform::WindowClass> windows;
    // Paths relative to the executable's directory; each is registered with the fake inspector as
    // an existing path.
    std::vector<const char*> filesBeside;
    bool browserLike;
};

TEST(TargetAppClassifierTest, DecidesByExecutableWindowClassAndEngineFiles) {
    const std::vector<Case> cases{
        {"firefox by executable", "/usr/lib/firefox-esr/firefox-esr", {}, {}, true},
        {"chromium by executable", "/usr/lib/chromium/chromium", {}, {}, true},
        {"case matters", "/opt/Chrome/Chromium", {}, {}, false},
        {"by window class", "/opt/odd/launcher", {{"Navigator", "firefox"}}, {}, true},
        {"web-app window", "/opt/odd/launcher", {{"crx_abcdefgh", "Crx_abcdefgh"}}, {}, true},
        {"electron app", "/opt/Editor/editor", {}, {"resources/app.asar"}, true},
        {"cef app", "/opt/Player/player", {}, {"libcef.so"}, true},
        {"sandbox helper only", "/opt/Chatter/chatter", {}, {"chrome-sandbox"}, true},
        {"ordinary editor", "/usr/bin/mousepad", {{"mousepad", "Mousepad"}}, {}, false},
        {"no executable, no windows", "", {}, {}, false},
    };
    for (const auto& testCase : cases) {
        Platform::FakeProcessInspector processes;
        Platform::FakeWindowSystem windows;
        std::optional<std::filesystem::path> executable;
        // Only the first character is tested, so an empty string leaves the executable unset and
        // the process has no readable path.
        if (*testCase.executable) {
            executable = testCase.executable;
        }
        processes.addProcess(77, {1, executable});
        windows.setWindowClasses(77, testCase.windows);
        for (const char* file : testCase.filesBeside) {
            // The file is placed next to the executable: "/opt/Editor/editor" with
            // "resources/app.asar" gives "/opt/Editor/resources/app.asar".
            processes.addPath(std::filesystem::path(testCase.executable).parent_path() / file);
        }
        // Fresh fakes and a fresh classifier for each row, so nothing registered for one row
        // reaches the next.
        TargetAppClassifier classifier(processes, windows);
        // The name is streamed so a failure shows which row broke. "/opt/Chrome/Chromium" is
        // expected false, so browser names are matched with their case.
        EXPECT_EQ(classifier.isBrowserLikeHostProcess(77), testCase.browserLike) << testCase.name;
    }
}

// The one-pass answer the panel asks for at every opening agrees with the two questions.
TEST(TargetAppClassifierTest, ReadByCopyHostsAreBrowserLikeHostsAndTerminals) {
    struct HostCase {
        const char* name;
        const char* executable; // empty: unreadable
        std::vector<Platform::WindowClass> windows;
        std::vector<const char*> filesBeside;
        // Expected answer of isReadByCopyHostProcess for pid 77.
        bool readByCopy;
    };
    const std::vector<HostCase> cases{
        {"browser by executable", "/usr/lib/firefox-esr/firefox-esr", {}, {}, true},
        {"browser by window class", "/opt/odd/launcher", {{"Navigator", "firefox"}}, {}, true},
        {"web-app window", "/opt/odd/launcher", {{"crx_abcdefgh", "Crx_abcdefgh"}}, {}, true},
        {"electron app", "/opt/Editor/editor", {}, {"resources/app.asar"}, true},
        {"terminal by executable", "/usr/bin/xterm", {}, {}, true},
        {"terminal by executable in another case", "/usr/bin/Konsole", {}, {}, true},
        {"terminal by window class",
         "/usr/libexec/launcher",
         {{"gnome-terminal-server", "Gnome-terminal"}},
         {},
         true},
        {"terminal found among several windows",
         "/opt/odd/launcher",
         {{"editor", "Mousepad"}, {"kitty", "kitty"}},
         {},
         true},
        {"ordinary editor", "/usr/bin/mousepad", {{"mousepad", "Mousepad"}}, {}, false},
        {"no executable, no windows", "", {}, {}, false},
    };
    for (const auto& testCase : cases) {
        Platform::FakeProcessInspector processes;
        Platform::FakeWindowSystem windows;
        std::optional<std::filesystem::path> executable;
        if (*testCase.executable) {
            executable = testCase.executable;
        }
        processes.addProcess(77, {1, executable});
        windows.setWindowClasses(77, testCase.windows);
        for (const char* file : testCase.filesBeside) {
            processes.addPath(std::filesystem::path(testCase.executable).parent_path() / file);
        }
        TargetAppClassifier classifier(processes, windows);
        EXPECT_EQ(classifier.isReadByCopyHostProcess(77), testCase.readByCopy) << testCase.name;
        // The combined query must agree with asking the browser-like and terminal questions one
        // after the other.
        EXPECT_EQ(classifier.isReadByCopyHostProcess(77),
                  classifier.isBrowserLikeHostProcess(77) || classifier.isTerminalHostProcess(77))
            << testCase.name;
    }
    Platform::FakeProcessInspector processes;
    Platform::FakeWindowSystem windows;
    // Both pids get a terminal window class, but no process is registered for either, so neither
    // has an executable to inspect.
    windows.setWindowClasses(0, {{"xterm", "XTerm"}});
    windows.setWindowClasses(78, {{"xterm", "XTerm"}});
    TargetAppClassifier classifier(processes, windows);
    EXPECT_FALSE(classifier.isReadByCopyHostProcess(0));
    EXPECT_FALSE(classifier.isReadByCopyHostProcess(78)) << "a process that ended";
}

// Windows alone are not enough: both pids show a firefox window class, but neither is a registered
// process.
TEST(TargetAppClassifierTest, PidZeroAndEndedProcessesAreNotBrowsers) {
    Platform::FakeProcessInspector processes;
    Platform::FakeWindowSystem windows;
    windows.setWindowClasses(0, {{"Navigator", "firefox"}});
    windows.setWindowClasses(78, {{"Navigator", "firefox"}});
    TargetAppClassifier classifier(processes, windows);
    EXPECT_FALSE(classifier.isBrowserLikeHostProcess(0));
    EXPECT_FALSE(classifier.isBrowserLikeHostProcess(78));
}

} // namespace
