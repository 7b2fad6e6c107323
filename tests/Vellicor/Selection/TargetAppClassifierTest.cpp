#include "Vellicor/Selection/TargetAppClassifier.h"

#include "Platform/Processes/FakeProcessInspector.h"
#include "Platform/Windows/FakeWindowSystem.h"

#include <gtest/gtest.h>

using namespace Vellicor;

namespace {

struct Case {
    const char* name;
    const char* executable; // empty: unreadable
    std::vector<Platform::WindowClass> windows;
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
        if (*testCase.executable) {
            executable = testCase.executable;
        }
        processes.addProcess(77, {1, executable});
        windows.setWindowClasses(77, testCase.windows);
        for (const char* file : testCase.filesBeside) {
            processes.addPath(std::filesystem::path(testCase.executable).parent_path() / file);
        }
        TargetAppClassifier classifier(processes, windows);
        EXPECT_EQ(classifier.isBrowserLikeHostProcess(77), testCase.browserLike) << testCase.name;
    }
}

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
