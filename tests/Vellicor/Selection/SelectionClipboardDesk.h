#pragma once

#include "SelectionDesktop.h"
#include "Support/ChildProgram.h"
#include "Support/RecordingLogger.h"
#include "Support/TestEnvironment.h"
#include "Vellicor/Selection/ReplacementService.h"
#include "Vellicor/Selection/SelectionService.h"
#include "Vellicor/Selection/TargetAppClassifier.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <vector>

// What the desktop tests of the selection's clipboard share: the reading and the paste over the
// real X clipboard, the programs standing in for targets and clipboard owners.
namespace Vellicor::TestDesktop {

inline const QString pythonHelpers = QStringLiteral(VELLICOR_TEST_FIXTURES_DIR "/../Platform/Helpers/");
inline const QString builtHelpers = QStringLiteral(VELLICOR_BUILD_DIR "/bin/");

// What another program pasting gets as text; this process may be the owner (after a restore).
QByteArray pastedText();

// Activates the process's window and waits until it is in front.
bool bringForward(std::int32_t pid);

// A copy of the program in a folder with an Electron bundle marker: a browser-like host.
QString browserLikeCopy(const TestSupport::TemporaryDirectory& directory,
                        const std::filesystem::path& program);

// A browser-like target that answers the copy keys only when told (late, or on demand), and the
// user's clipboard in four formats owned by another program, with what a paste of it gave before
// the test.
struct CopyKeysDesk {
    // Asserts as it goes: call it under ASSERT_NO_FATAL_FAILURE.
    void start();
    // The target in front, with nothing it printed left unread.
    void bringTargetForward();

    TestSupport::TemporaryDirectory directory;
    TestSupport::ChildProgram target{
        browserLikeCopy(directory, (builtHelpers + "CopyKeysWatcher").toStdString()), {}};
    TestSupport::ChildProgram owner{"/usr/bin/python3", {pythonHelpers + "clipboard-owner.py", "--image"}};
    const std::vector<QString> formats{"text/plain;charset=utf-8", "text/html", "application/x-vellicor-test",
                                       "image/png"};
    std::map<QString, QByteArray> before;
};

// The reading and the replacement as the application makes them, over the test desktop.
class SelectionClipboardFixture : public ::testing::Test {
protected:
    void SetUp() override { desktop(); }

    TestSupport::RecordingLogger logger;
    TargetAppClassifier classifier{desktop().processes, desktop().windows};
    SelectionService selection{desktop().platform(), classifier, logger};
    ReplacementService replacement{desktop().platform(), classifier, logger};
};

} // namespace Vellicor::TestDesktop
