#include "Platform/Clipboard/QtClipboard.h"

#include <QApplication>
#include <QProcess>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

const QString helpers = QStringLiteral(VELLICOR_TEST_FIXTURES_DIR "/../Platform/Helpers/");

void ensureX11Application() {
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "vellicor-clipboard-tests";
        static char* argv[] = {name, nullptr};
        qputenv("QT_QPA_PLATFORM", "xcb");
        new QApplication(argc, argv); // lives as long as the process
    }
}

// Reads the clipboard the way another program does; the event loop turns meanwhile, since this
// process may be the owner that has to answer.
QByteArray clipboardAsSeenByXclip() {
    QProcess xclip;
    xclip.start("xclip", {"-selection", "clipboard", "-o"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (xclip.state() != QProcess::NotRunning && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return xclip.readAllStandardOutput();
}

// Another program takes the clipboard while this process handles no X events (a tray agent sees
// few), so the last time this process knows is older than that claim. A claim made with such a
// time is ignored by the X server without an error; ours must still take the clipboard.
TEST(QtClipboardDesktopTest, TakesTheClipboardFromAnOwnerNewerThanOurLastEvent) {
    ensureX11Application();
    Platform::QtClipboard clipboard;
    ASSERT_TRUE(clipboard.setText("earlier")); // the last time this process knows is now
    QProcess owner;
    owner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    owner.start("/usr/bin/python3", {helpers + "clipboard-owner.py"});
    ASSERT_TRUE(owner.waitForReadyRead(10000)); // handles no X events while it waits

    ASSERT_TRUE(clipboard.setText("ours \xE2\x9C\x93"));
    EXPECT_EQ(clipboardAsSeenByXclip(), QByteArray("ours \xE2\x9C\x93"));

    owner.kill();
    owner.waitForFinished(3000);
}

// Another program copies the instant before we put the user's clipboard back: the X server has
// its claim, this process has not handled the event yet. The restore keeps the other copy.
TEST(QtClipboardDesktopTest, ARestoreNeverLandsOverACopyNotSeenYet) {
    ensureX11Application();
    Platform::QtClipboard clipboard;
    ASSERT_TRUE(clipboard.setText("the probe's sentinel"));
    QProcess owner;
    owner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    owner.start("/usr/bin/python3", {helpers + "clipboard-owner.py"});
    ASSERT_TRUE(owner.waitForReadyRead(10000));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (clipboard.ownerIsProcess(static_cast<std::int32_t>(QCoreApplication::applicationPid())) != false &&
           std::chrono::steady_clock::now() < deadline) { // the X server asked; no event handled
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    const Platform::ClipboardSnapshot users{{{{"text/plain;charset=utf-8", {'u', 's', 'e', 'r'}}}}};
    EXPECT_FALSE(clipboard.restore(users));
    EXPECT_EQ(clipboardAsSeenByXclip(), QByteArray("the user's clipboard \xF0\x9F\x93\x8B"));

    owner.kill();
    owner.waitForFinished(3000);
}

// The snapshot the way the copy probe takes it: from a worker thread, while the GUI thread turns
// its event loop.
Platform::ClipboardSnapshot snapshotFromWorker(Platform::QtClipboard& clipboard) {
    Platform::ClipboardSnapshot snapshot;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        snapshot = clipboard.snapshot();
        done = true;
    });
    while (!done) { // a hang shows as the test's time-out
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    worker.join();
    return snapshot;
}

std::optional<Platform::ClipboardBytes> formatIn(const Platform::ClipboardSnapshot& snapshot,
                                                 const std::string& format) {
    for (const auto& item : snapshot.items) {
        for (const auto& [name, bytes] : item) {
            if (name == format) {
                return bytes;
            }
        }
    }
    return std::nullopt;
}

Platform::ClipboardBytes bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// The owner fails while its large format is read: it exits mid-transfer, it never answers, or it
// exits once xclip has taken the clipboard. The snapshot comes back in bounded time, never mixes
// two owners, keeps only formats that arrived whole and says when something is missing; put back,
// it serves what was read.
TEST(QtClipboardDesktopTest, AnOwnerFailingMidSnapshotGivesABoundedSnapshotOfOneOwner) {
    ensureX11Application();
    Platform::QtClipboard clipboard;
    const std::string text = "the faltering owner's text \xE2\x9C\x93";
    struct Case {
        const char* mode;
        const char* incomplete; // a fragment of the reason; empty when it must be whole
        std::string plainText;  // what the snapshot holds as text/plain
    };
    const std::vector<Case> cases{
        {"dies", "the owner went away while application/x-vellicor-big was read", text},
        {"stalls", "the owner did not answer for application/x-vellicor-big", text},
        {"hands-over", "", "the newer copy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        QProcess owner;
        owner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        owner.start(VELLICOR_BUILD_DIR "/bin/FalteringClipboardOwner", {c.mode});
        ASSERT_TRUE(owner.waitForReadyRead(10000));
        ASSERT_EQ(owner.readLine().trimmed(), "ready");

        const Platform::ClipboardSnapshot snapshot = snapshotFromWorker(clipboard);
        if (*c.incomplete == '\0') {
            EXPECT_EQ(snapshot.incomplete, "");
        } else {
            EXPECT_NE(snapshot.incomplete.find(c.incomplete), std::string::npos) << snapshot.incomplete;
        }
        ASSERT_EQ(snapshot.items.size(), 1u);
        EXPECT_EQ(formatIn(snapshot, "text/plain"), bytes(c.plainText));
        EXPECT_EQ(formatIn(snapshot, "application/x-vellicor-big"), std::nullopt);
        for (const auto& [format, data] : snapshot.items.front()) {
            EXPECT_FALSE(data.empty()) << format;
            if (std::string(c.mode) == "hands-over") {
                EXPECT_NE(format, "text/html") << "a format of the owner that left";
            }
        }

        clipboard.restore(snapshot);
        EXPECT_EQ(clipboardAsSeenByXclip(), QByteArray::fromStdString(c.plainText));
        owner.kill();
        owner.waitForFinished(3000);
    }
}

} // namespace
