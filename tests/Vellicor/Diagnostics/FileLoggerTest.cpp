/*
 * Tests FileLogger against a temporary folder. At construction it empties any existing log, sets
 * the mode to 0600 and creates missing parent folders. Each call adds one line made of a
 * whole-second UTC time from the injected clock, a level tag and the message. It keeps one
 * thread's order, recreates a deleted file, never surfaces a failed write, and takes its default
 * path from XDG_STATE_HOME or HOME. Every read of the file comes after a flush, and the last test
 * checks AppMetadata against BuildInfo.
 */
#include "Vellicor/Diagnostics/FileLogger.h"

#include "Support/TestEnvironment.h"
#include "Vellicor/App/AppMetadata.h"
#include "Vellicor/App/BuildInfo.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using namespace Vellicor;
using namespace std::chrono;

namespace {

// 2024-02-29T23:59:59Z plus a fraction that must not show.
system_clock::time_point leapDayEvening() {
    // The 999 ms has to be cut off, not rounded: rounding up would move every expected line into
    // the next second.
    return system_clock::time_point(seconds(1709251199) + milliseconds(999));
}

TEST(FileLoggerTest, StartsAFreshPrivateFileAtLaunch) {
    TestSupport::TemporaryDirectory directory;
    auto path = directory.path() / "state" / "Vellicor" / "dev.log";
    directory.write("state/Vellicor/dev.log", "the previous run\n");
    // Starting from 0644 shows that the logger sets the mode on an existing file instead of
    // keeping what it found.
    chmod(path.c_str(), 0644);

    FileLogger logger(path);
    EXPECT_EQ(TestSupport::readFile(path), "");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // Only the permission bits are compared: read and write for the owner, nothing for anyone
    // else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A folder that does not exist yet is made.
    FileLogger fresh(directory.path() / "new" / "deeper" / "dev.log");
    EXPECT_TRUE(std::filesystem::exists(directory.path() / "new" / "deeper" / "dev.log"));
}

TEST(FileLoggerTest, WritesOneLinePerCallInTheExactFormat) {
    TestSupport::TemporaryDirectory directory;
    auto path = directory.path() / "dev.log";
    std::thread::id clockThread;
    // The clock records the thread that called it, for the check at the end of this test.
    FileLogger logger(path, [&] {
        clockThread = std::this_thread::get_id();
        return leapDayEvening();
    });
    logger.info("Request started provider=openai");
    // An embedded newline is written as it is, with no escaping, so one call can span two file
    // lines.
    logger.error("two\nlines");
    // An exception's message goes in parentheses after the text, and an empty message still gives
    // "()".
    logger.error("Keychain read failed", std::runtime_error(""));
    ASSERT_TRUE(logger.flush(seconds(10)));
    EXPECT_EQ(TestSupport::readFile(path), "2024-02-29T23:59:59Z [INFO] Request started provider=openai\n"
                                           "2024-02-29T23:59:59Z [ERROR] two\nlines\n"
                                           "2024-02-29T23:59:59Z [ERROR] Keychain read failed ()\n");
    EXPECT_EQ(clockThread, std::this_thread::get_id()) << "the time is taken when the caller logs";
}

TEST(FileLoggerTest, KeepsTheOrderOfOneThreadAndStartsAnewWhenTheFileIsDeleted) {
    TestSupport::TemporaryDirectory directory;
    auto path = directory.path() / "dev.log";
    FileLogger logger(path, leapDayEvening);
    std::string expected;
    // Five hundred lines from one thread must come out in exactly the order they were logged.
    for (int i = 0; i < 500; ++i) {
        logger.info("line " + std::to_string(i));
        expected += "2024-02-29T23:59:59Z [INFO] line " + std::to_string(i) + "\n";
    }
    ASSERT_TRUE(logger.flush(seconds(10)));
    EXPECT_EQ(TestSupport::readFile(path), expected);

    // The file is deleted while the logger is still alive; the next write recreates it holding
    // only the new line, again with mode 0600.
    std::filesystem::remove(path);
    logger.info("after");
    ASSERT_TRUE(logger.flush(seconds(10)));
    EXPECT_EQ(TestSupport::readFile(path), "2024-02-29T23:59:59Z [INFO] after\n");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(FileLoggerTest, AnUnwritablePlaceLosesLinesButNeverTheCaller) {
    TestSupport::TemporaryDirectory directory;
    auto blocker = directory.write("file", "");
    // A regular file stands where a folder would have to be, so the log's folder can never be
    // created.
    FileLogger logger(blocker / "dev.log"); // a folder that can never exist
    logger.info("lost");
    logger.error("lost", std::runtime_error("x"));
    // Flush still reports success, so lines that cannot be written are dropped without reaching
    // the caller.
    EXPECT_TRUE(logger.flush(seconds(10)));
}

TEST(FileLoggerTest, TheLogLivesInTheStateFolder) {
    // The values are copied into strings because a later setenv may overwrite the memory that
    // getenv returned.
    const char* savedState = std::getenv("XDG_STATE_HOME");
    const char* savedHome = std::getenv("HOME");
    std::string state = savedState ? savedState : "";
    std::string home = savedHome ? savedHome : "";

    setenv("XDG_STATE_HOME", "/tmp/state-here", 1);
    setenv("HOME", "/tmp/home-here", 1);
    // An absolute XDG_STATE_HOME takes priority over HOME.
    EXPECT_EQ(FileLogger::defaultLogPath(), "/tmp/state-here/Vellicor/dev.log");
    setenv("XDG_STATE_HOME", "relative/state", 1); // not absolute: ignored, as XDG says
    EXPECT_EQ(FileLogger::defaultLogPath(), "/tmp/home-here/.local/state/Vellicor/dev.log");
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(FileLogger::defaultLogPath(), "/tmp/home-here/.local/state/Vellicor/dev.log");

    // Each variable is restored, or unset again if it was unset before; the checks above use
    // EXPECT, so this line always runs.
    savedState ? setenv("XDG_STATE_HOME", state.c_str(), 1) : unsetenv("XDG_STATE_HOME");
    savedHome ? setenv("HOME", home.c_str(), 1) : unsetenv("HOME");
}

TEST(AppMetadataTest, IdentityAndVersionComeFromTheBuild) {
    EXPECT_EQ(AppMetadata::bundleID(), "com.vellicor.Vellicor");
    EXPECT_EQ(AppMetadata::version(), BuildInfo::version);
    EXPECT_EQ(AppMetadata::build(), BuildInfo::buildNumber);
    // versionWithBuild joins the version and the build number with a hyphen.
    EXPECT_EQ(AppMetadata::versionWithBuild(),
              std::string(BuildInfo::version) + "-" + BuildInfo::buildNumber);
    EXPECT_FALSE(AppMetadata::version().empty());
}

} // namespace
