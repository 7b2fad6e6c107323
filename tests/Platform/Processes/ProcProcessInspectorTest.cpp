/*
 * Checks reading a parent process ID out of stat text, then checks the shared inspector against
 * this very process.
 */
#include "Platform/Processes/ProcProcessInspector.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace Platform;

namespace {

TEST(ProcProcessInspectorTest, ParsesStatAfterTheLastParenthesis) {
    // The name here holds parentheses of its own; only the text after the last ')' counts, giving
    // state S and then 987.
    EXPECT_EQ(parentProcessIDFromStat("1234 (a) b (c)) S 987 1234 0"), 987);
    EXPECT_EQ(parentProcessIDFromStat("1 (init) S 0 1 1"), 0);
    EXPECT_EQ(parentProcessIDFromStat("garbage"), std::nullopt);
    ProcProcessInspector& processes = ProcProcessInspector::shared();
    EXPECT_EQ(processes.parentProcessID(getpid()), getppid());
    EXPECT_TRUE(processes.isRunning(getpid()));
    EXPECT_TRUE(processes.executablePath(getpid()).has_value());
    EXPECT_FALSE(processes.isRunning(0));
}

} // namespace
