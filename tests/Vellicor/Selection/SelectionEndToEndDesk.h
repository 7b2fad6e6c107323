#pragma once

#include "Platform/Accessibility/AtspiAccessibility.h"
#include "Support/ChildProgram.h"
#include "Support/ConfiguredAgent.h"
#include "Support/TestEnvironment.h"

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>

// What the end-to-end tests of the selection road share: the installed application of a user
// whose setup is complete, and the programs a sentence is selected in.
namespace Vellicor::TestDesktop {

inline const std::string sentence = "Me and him goes to the market yesterday.";
inline const std::string corrected = "He and I went to the market yesterday.";

// What the file holds, or nothing while it does not exist.
std::string readIfPresent(const std::filesystem::path& path);
// The process whose window is active, or 0.
std::int64_t frontmostPid();

// A user whose setup is complete, the OpenAI key in the Secret Service; the provider answers
// every request with the corrected sentence in one plain Chat Completions body.
class SelectionEndToEndDesktopTest : public ::testing::Test, protected TestSupport::ConfiguredAgent {
protected:
    SelectionEndToEndDesktopTest();
    ~SelectionEndToEndDesktopTest() override;

    // xterm showing the line on its first row, with the program inside recording every byte the
    // terminal sends (and every interrupt) into record; the line is selected by a triple click,
    // so xterm owns PRIMARY.
    std::unique_ptr<TestSupport::ChildProgram>
    startXtermWithSelectedLine(const std::string& line, const std::filesystem::path& record);
    std::unique_ptr<TestSupport::ChildProgram> startMousepad(const std::filesystem::path& file);
    // Alt+Space, and once the panel has the keyboard, "fix grammar" to be written over the
    // selection (Ctrl+Return). Asserts: call it under ASSERT_NO_FATAL_FAILURE.
    void askThePanelToFixGrammar();
    // Keeps a picture of the open panel in the build folder, for a person to look at.
    void photographThePanel(const std::string& name);
    // This process's own reader of other programs' accessibility, made with its application
    // object, after the environment libatspi needs.
    Platform::AtspiAccessibility& ownAccessibility();

    TestSupport::TemporaryDirectory directory;
    // Last, so it goes first, as a test's own would.
    std::unique_ptr<Platform::AtspiAccessibility> accessibility_;
};

} // namespace Vellicor::TestDesktop
