/*
 * Checks that SIGTERM and SIGINT arrive as terminationRequested on the main thread, that a second
 * watcher cannot be made while one lives, that the earlier handlers return once it is gone, and
 * that a repeated signal kills the default way.
 */
#include "Platform/Signals/TerminationSignals.h"

#include "Support/GuiApplication.h"

#include <csignal>
#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

using namespace Platform;

namespace {

TEST(TerminationSignalsTest, SignalsArriveOnTheMainThreadAndPreviousHandlersComeBack) {
    TestSupport::guiApplication();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction original {};
    // SIGTERM is set to be ignored first, so the check after the block shows the watcher put back
    // what it found and not merely the default.
    ASSERT_EQ(sigaction(SIGTERM, &ignore, &original), 0);
    {
        TerminationSignals termination;
        EXPECT_THROW(TerminationSignals{}, std::logic_error);
        std::vector<int> received;
        QObject::connect(&termination, &TerminationSignals::terminationRequested,
                         [&](int signalNumber) { received.push_back(signalNumber); });
        std::raise(SIGTERM);
        std::raise(SIGINT);
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return received.size() == 2; }));
        EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGINT}));
    }
    struct sigaction restored {};
    sigaction(SIGTERM, &original, &restored);
    EXPECT_EQ(restored.sa_handler, SIG_IGN);
}

// The handler fires once: a second SIGTERM while the quit hangs ends the process at once.
TEST(TerminationSignalsTest, SecondSignalEndsTheProcessTheDefaultWay) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With the threadsafe style the child runs the test binary again, so the GUI application is
    // made inside that child.
    EXPECT_EXIT(
        {
            TestSupport::guiApplication();
            TerminationSignals termination;
            std::raise(SIGTERM);
            std::raise(SIGTERM);
            std::exit(0);
        },
        testing::KilledBySignal(SIGTERM), "");
}

} // namespace
