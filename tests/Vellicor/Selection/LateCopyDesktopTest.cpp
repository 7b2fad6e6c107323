// A copy the target makes after the reading stopped waiting for it, on the real X clipboard: it
// is undone and the user's clipboard comes back whole, unless it is the user's own copy; a second
// reading never takes the first one's late answer; and a broken press reader leaves the
// application serving the clipboard.
#include "Platform/Pointer/XInputUserPresses.h"
#include "SelectionClipboardDesk.h"
#include "Support/InstalledApplication.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace Vellicor;
using namespace Vellicor::TestDesktop;
using TestSupport::ChildProgram;
using TestSupport::clipboardContentsServedHere;

namespace {

class LateCopyDesktopTest : public SelectionClipboardFixture {};

// A browser-like program answers the copy keys only once the probe has stopped waiting: the probe
// gave up, or it was cancelled right after its keys went out (the panel closed, or the
// accessibility read won the race), or it was cancelled just as the answer landed, while it
// still waited to see whether another change followed. Once that late copy lands, the user's
// clipboard comes back with every format.
TEST_F(LateCopyDesktopTest, ACopyTheTargetMakesTooLateIsUndone) {
    CopyKeysDesk desk;
    ASSERT_NO_FATAL_FAILURE(desk.start());
    ChildProgram& target = desk.target;
    ASSERT_TRUE(classifier.isBrowserLikeHostProcess(target.pid()));

    enum class Cancel { never, afterTheKeys, asTheAnswerLands };
    struct Case {
        const char* name;
        const char* late; // the target's answer comes this many seconds after the keys
        Cancel cancel;
    };
    // Half a second lands after focus went back to us (the copy and menu phases take up to
    // 0.45 s) and before the probe's own deadline.
    const std::vector<Case> cases{
        {"the probe gave up", "1.5", Cancel::never},
        {"cancelled after the copy keys", "1.5", Cancel::afterTheKeys},
        {"cancelled as the answer lands", "0.5", Cancel::asTheAnswerLands},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logger.clear();
        ASSERT_TRUE(bringForward(target.pid()));
        target.process().readAll();
        target.process().write(QByteArray("late ") + c.late + " the late copy\n");

        std::stop_source stop;
        std::optional<std::string> copied;
        std::atomic<bool> done{false};
        std::thread probe([&] {
            copied = selection.selectionViaClipboard(target.pid(), getpid(), std::string("LATECOPY"),
                                                     "desktop", stop.get_token());
            done = true;
        });
        EXPECT_EQ(target.nextLine(), "copy-keys");
        if (c.cancel == Cancel::afterTheKeys) {
            stop.request_stop();
        }
        std::optional<QByteArray> line;
        do {
            line = target.nextLine();
        } while (line == "copy-keys");
        EXPECT_EQ(line, "copied");
        if (c.cancel == Cancel::asTheAnswerLands) {
            stop.request_stop();
        }
        EXPECT_TRUE(waitUntil([&] { return done.load(); }, 60));
        probe.join();
        EXPECT_EQ(copied, std::nullopt);

        if (c.cancel != Cancel::asTheAnswerLands) {
            EXPECT_TRUE(waitUntil([&] {
                return logger.contains("INFO Selection clipboard [LATECOPY] late-copy-restored target=pid=" +
                                       std::to_string(target.pid()) + " ");
            })) << logger.text();
        }
        EXPECT_EQ(clipboardContentsServedHere(desk.formats), desk.before) << logger.text();
    }
}

// The target ignores the copy keys (nothing selected, or a page that takes them for itself). A
// second after the reading, the user copies in it with its own keys: that copy is the user's,
// and it stays.
TEST_F(LateCopyDesktopTest, TheUsersOwnCopyInTheTargetAfterAReadingStays) {
    CopyKeysDesk desk;
    ASSERT_NO_FATAL_FAILURE(desk.start());
    ChildProgram& target = desk.target;
    ASSERT_NO_FATAL_FAILURE(desk.bringTargetForward());

    std::optional<std::string> copied;
    std::atomic<bool> done{false};
    std::thread probe([&] {
        copied =
            selection.selectionViaClipboard(target.pid(), getpid(), std::string("OWNCOPY1"), "desktop", {});
        done = true;
    });
    EXPECT_TRUE(waitUntil([&] { return done.load(); }, 60));
    probe.join();
    EXPECT_EQ(copied, std::nullopt);
    EXPECT_EQ(clipboardContentsServedHere(desk.formats), desk.before) << logger.text();

    // Within half a second, while the watch still looks: only the press tells the user's copy.
    target.process().readAll();
    target.process().write("late 0 the user's own copy\n");
    ASSERT_TRUE(target.process().waitForBytesWritten(5000));
    ASSERT_TRUE(bringForward(target.pid()));
    // The user's keys, from another client: this process does not send them.
    TestSupport::runProgram("xdotool", {"key", "ctrl+c"});
    EXPECT_EQ(target.nextLine(), "copy-keys");
    EXPECT_EQ(target.nextLine(), "copied");
    EXPECT_TRUE(waitUntil([&] {
        return logger.contains("INFO Selection clipboard [OWNCOPY1] late-copy-watch-ended reason=user-copy");
    })) << logger.text();
    EXPECT_EQ(pastedText(), "the user's own copy") << logger.text();
    EXPECT_FALSE(logger.contains("late-copy-restored")) << logger.text();
}

// The first reading is cancelled right after its copy keys (the accessibility read won, or
// Return came first) and the target answers them only while a second reading of the same
// target waits for its own answer, which never comes: that answer is the first reading's, never
// taken as the second's selection, and it is undone.
TEST_F(LateCopyDesktopTest, ASecondReadingNeverTakesTheFirstReadingsLateAnswer) {
    CopyKeysDesk desk;
    ASSERT_NO_FATAL_FAILURE(desk.start());
    ChildProgram& target = desk.target;
    ASSERT_NO_FATAL_FAILURE(desk.bringTargetForward());

    std::stop_source first;
    std::atomic<bool> firstDone{false};
    std::thread firstProbe([&] {
        selection.selectionViaClipboard(target.pid(), getpid(), std::string("FIRST001"), "desktop",
                                        first.get_token());
        firstDone = true;
    });
    EXPECT_EQ(target.nextLine(), "copy-keys");
    first.request_stop();
    EXPECT_TRUE(waitUntil([&] { return firstDone.load(); }, 60));
    firstProbe.join();
    target.process().readAll();

    std::optional<std::string> copied;
    std::atomic<bool> done{false};
    std::thread secondProbe([&] {
        copied =
            selection.selectionViaClipboard(target.pid(), getpid(), std::string("SECOND01"), "desktop", {});
        done = true;
    });
    EXPECT_EQ(target.nextLine(), "copy-keys"); // the second reading's keys are out
    // The target, busy until now, answers the first reading's keys.
    target.process().write("copy the first reading's answer\n");
    EXPECT_EQ(target.nextLine(), "copied");
    EXPECT_TRUE(waitUntil([&] { return done.load(); }, 60));
    secondProbe.join();
    EXPECT_NE(copied, "the first reading's answer") << logger.text();
    EXPECT_TRUE(waitUntil([&] { return clipboardContentsServedHere(desk.formats) == desk.before; }))
        << logger.text();
    EXPECT_FALSE(logger.contains("not restored")) << logger.text();
}

// This process's sockets (its connections to the display among them), by descriptor.
std::set<int> openSockets() {
    std::set<int> sockets;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.string().starts_with("socket:")) {
            sockets.insert(std::stoi(entry.path().filename().string()));
        }
    }
    return sockets;
}

// The press reader's connection to the display breaks while the application runs and serves the
// user's clipboard after a reading: the process goes on, says why presses are no longer counted
// once, keeps serving every format, and a later reading still runs.
TEST_F(LateCopyDesktopTest, ABrokenPressReaderLeavesTheApplicationServingTheClipboard) {
    const std::set<int> before = openSockets();
    Platform::XInputUserPresses presses;
    std::vector<int> readerSockets;
    std::ranges::set_difference(openSockets(), before, std::back_inserter(readerSockets));
    ASSERT_EQ(readerSockets.size(), 1u);
    LateCopyGuard lateCopies{presses};
    const Platform::UserPressCounting counting(presses);
    Desktop& d = desktop();
    SelectionService reading{SelectionPlatform{*d.accessibility, *d.clipboard, d.keyboard, d.windows,
                                               d.processes, d.clock, lateCopies},
                             classifier, logger};

    CopyKeysDesk desk;
    ASSERT_NO_FATAL_FAILURE(desk.start());
    ChildProgram& target = desk.target;
    const auto& users = desk.before;
    auto read = [&](const std::string& trace) {
        std::optional<std::string> copied;
        std::atomic<bool> done{false};
        std::thread probe([&] {
            copied = reading.selectionViaClipboard(target.pid(), std::nullopt, trace, "desktop", {});
            done = true;
        });
        EXPECT_TRUE(waitUntil([&] { return done.load(); }, 60));
        probe.join();
        return copied;
    };
    ASSERT_TRUE(bringForward(target.pid()));
    EXPECT_EQ(read("BROKEN01"), std::nullopt);                   // the target ignores the copy keys
    EXPECT_EQ(clipboardContentsServedHere(desk.formats), users); // served by this process now
    EXPECT_EQ(presses.fault(), "");

    shutdown(readerSockets.front(), SHUT_RDWR);
    EXPECT_TRUE(waitUntil([&] { return presses.fault() == "the connection to the display broke"; }));
    presses.count(); // answers, from a connection that is gone
    EXPECT_EQ(clipboardContentsServedHere(desk.formats), users);
    ASSERT_TRUE(bringForward(target.pid()));
    EXPECT_EQ(read("BROKEN02"), std::nullopt);
    EXPECT_EQ(read("BROKEN03"), std::nullopt);
    EXPECT_EQ(clipboardContentsServedHere(desk.formats), users);
    EXPECT_EQ(std::ranges::count_if(logger.lines(),
                                    [](const std::string& line) {
                                        return line.find("presses-not-counted cause=the connection to the "
                                                         "display broke") != std::string::npos;
                                    }),
              1)
        << logger.text();
}

} // namespace
