#include "Platform/Clipboard/QtClipboard.h"
#include "Support/ChildProgram.h"
#include "Support/InstalledApplication.h"

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

using TestSupport::ChildProgram;

const QString helpers = QStringLiteral(VELLICOR_TEST_FIXTURES_DIR "/../Platform/Helpers/");
const QString falteringOwner = QStringLiteral(VELLICOR_BUILD_DIR "/bin/FalteringClipboardOwner");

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
QByteArray clipboardAsSeenByXclip(const QString& target = {}) {
    QProcess xclip;
    xclip.start("xclip", QStringList{"-selection", "clipboard", "-o"} +
                             (target.isEmpty() ? QStringList{} : QStringList{"-t", target}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (xclip.state() != QProcess::NotRunning && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return xclip.readAllStandardOutput();
}

// Waits, handling no X events, until the X server names an owner of the clipboard other than
// this process: one whose claim this process has not heard of yet.
void waitUntilTakenUnseen(Platform::QtClipboard& clipboard) {
    const auto pid = static_cast<std::int32_t>(QCoreApplication::applicationPid());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (clipboard.ownerIsProcess(pid) != false && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Another program takes the clipboard while this process handles no X events (a tray agent sees
// few), so the last time this process knows is older than that claim. A claim made with such a
// time is ignored by the X server without an error; ours must still take the clipboard.
TEST(QtClipboardDesktopTest, TakesTheClipboardFromAnOwnerNewerThanOurLastEvent) {
    ensureX11Application();
    Platform::QtClipboard clipboard;
    ASSERT_TRUE(clipboard.setText("earlier")); // the last time this process knows is now
    ChildProgram owner("/usr/bin/python3", {helpers + "clipboard-owner.py"});
    ASSERT_TRUE(owner.process().waitForReadyRead(10000)); // handles no X events while it waits

    ASSERT_TRUE(clipboard.setText("ours \xE2\x9C\x93"));
    EXPECT_EQ(clipboardAsSeenByXclip(), QByteArray("ours \xE2\x9C\x93"));
}

// Another program copies the instant before we put the user's clipboard back: the X server has
// its claim, this process has not handled the event yet. The restore keeps the other copy.
TEST(QtClipboardDesktopTest, ARestoreNeverLandsOverACopyNotSeenYet) {
    ensureX11Application();
    Platform::QtClipboard clipboard;
    ASSERT_TRUE(clipboard.setText("the probe's sentinel"));
    ChildProgram owner("/usr/bin/python3", {helpers + "clipboard-owner.py"});
    ASSERT_TRUE(owner.process().waitForReadyRead(10000));
    waitUntilTakenUnseen(clipboard);

    const Platform::ClipboardSnapshot users{{{{"text/plain;charset=utf-8", {'u', 's', 'e', 'r'}}}}};
    EXPECT_FALSE(clipboard.restore(users));
    EXPECT_EQ(clipboardAsSeenByXclip(), QByteArray("the user's clipboard \xF0\x9F\x93\x8B"));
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
        ChildProgram owner(falteringOwner, {c.mode});
        ASSERT_EQ(owner.nextLine(), "ready");

        const Platform::ClipboardSnapshot snapshot = snapshotFromWorker(clipboard);
        if (*c.incomplete == '\0') {
            EXPECT_EQ(snapshot.incomplete, "");
        } else {
            EXPECT_NE(snapshot.incomplete.find(c.incomplete), std::string::npos) << snapshot.incomplete;
        }
        ASSERT_EQ(snapshot.items.size(), 1u);
        EXPECT_EQ(formatIn(snapshot, "UTF8_STRING"), bytes(c.plainText));
        EXPECT_EQ(formatIn(snapshot, "application/x-vellicor-big"), std::nullopt);
        for (const auto& [format, data] : snapshot.items.front()) {
            EXPECT_FALSE(data.empty()) << format;
            if (std::string(c.mode) == "hands-over") {
                EXPECT_NE(format, "text/html") << "a format of the owner that left";
            }
        }

        clipboard.restore(snapshot);
        EXPECT_EQ(clipboardAsSeenByXclip(), QByteArray::fromStdString(c.plainText));
    }
}

// A toolkit's copied text and image (3 MB, sent in parts) from an owner that answers each request
// late. Read on the GUI thread, whose timers go on firing meanwhile: one answering in 0.2 s is
// read whole and put back byte for byte in every format (GTK's CRLF text/plain and Latin-1 STRING
// beside the LF UTF8_STRING, none rewritten from another); one answering in 6 s gives a snapshot
// that says it is not whole, its owner still holding the rest.
TEST(QtClipboardDesktopTest, ASlowOwnersClipboardIsReadWithoutHoldingTheGuiThreadAndPutBackWhole) {
    ensureX11Application();
    Platform::QtClipboard clipboard;
    const std::vector<QString> formats{"UTF8_STRING", "text/plain", "STRING", "text/html", "image/png"};
    struct Case {
        const char* late;
        bool whole;
    };
    for (const Case& c : {Case{"200", true}, Case{"6000", false}}) {
        SCOPED_TRACE(std::string("answers ") + c.late + " ms late");
        ChildProgram owner(falteringOwner, {"late", c.late});
        ASSERT_EQ(owner.nextLine(), "ready");
        const auto before =
            c.whole ? TestSupport::clipboardContentsServedHere(formats) : std::map<QString, QByteArray>{};

        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(20);
        const Platform::ClipboardSnapshot snapshot = clipboard.snapshot();
        ticker.stop();
        EXPECT_GT(ticks, 3) << "the GUI thread was held while the owner answered";
        if (!c.whole) {
            EXPECT_TRUE(snapshot.ownerSilent);
            EXPECT_NE(snapshot.incomplete.find("did not"), std::string::npos) << snapshot.incomplete;
            continue;
        }
        ASSERT_EQ(snapshot.incomplete, "");
        ASSERT_EQ(before.at("image/png").size(), 3u << 20);
        ASSERT_EQ(before.at("text/plain"), QByteArray("caf\xC3\xA9 line one\r\nline two\r\n"));

        ASSERT_TRUE(clipboard.restore(snapshot));
        owner.process().waitForFinished(5000); // it lets go once it lost the clipboard
        const auto after = TestSupport::clipboardContentsServedHere(formats);
        for (const QString& format : formats) {
            EXPECT_TRUE(after.at(format) == before.at(format))
                << format.toStdString() << ": " << after.at(format).size() << " bytes, was "
                << before.at(format).size();
        }
    }
}

// The owner claimed the clipboard while this process handled no X events: the time Qt would
// claim with is older than that claim, which the X server ignores without an error. A restore
// over the owner the caller saw carries the server's current time and takes the clipboard.
TEST(QtClipboardDesktopTest, ARestoreOverTheOwnerSeenTakesTheClipboard) {
    ensureX11Application();
    Platform::QtClipboard clipboard;
    ASSERT_TRUE(clipboard.setText("the probe's sentinel"));
    ChildProgram owner("/usr/bin/python3", {helpers + "clipboard-owner.py"});
    ASSERT_TRUE(owner.process().waitForReadyRead(10000)); // handles no X events while it waits
    waitUntilTakenUnseen(clipboard);

    const Platform::ClipboardSnapshot users{{{{"text/plain;charset=utf-8", bytes("the user's own")}}}};
    EXPECT_TRUE(clipboard.restore(users, clipboard.ownerMark()));
    EXPECT_EQ(clipboard.ownerIsProcess(static_cast<std::int32_t>(QCoreApplication::applicationPid())), true);
    EXPECT_EQ(clipboardAsSeenByXclip(), QByteArray("the user's own"));
}

// A text field's own Ctrl+C writes the clipboard through Qt, not through this class: it is a write
// of ours all the same, counted at once, never taken for another program's change.
TEST(QtClipboardDesktopTest, ATextFieldsOwnCopyIsCountedAsOurWrite) {
    ensureX11Application();
    Platform::QtClipboard clipboard;
    ChildProgram owner("/usr/bin/python3", {helpers + "clipboard-owner.py"});
    ASSERT_TRUE(owner.process().waitForReadyRead(10000));
    const auto pid = static_cast<std::int32_t>(QCoreApplication::applicationPid());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const std::int64_t start = clipboard.changeCount();
    while (clipboard.changeCount() == start && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(); // Qt hears of the owner's claim
    }
    const std::int64_t seen = clipboard.changeCount();

    QLineEdit field("mine \xE2\x9C\x93");
    field.selectAll();
    field.copy();
    EXPECT_EQ(clipboard.changeCount(), seen + 1);
    EXPECT_EQ(clipboard.ownerIsProcess(pid), true);
    EXPECT_EQ(clipboard.text(), "mine \xE2\x9C\x93");
}

// What we put on the clipboard for a moment carries the marks clipboard managers skip (as a
// password manager's), for every program that reads it, also when it is put back from a snapshot
// (the answer re-served over a late copy); the user's text and the user's clipboard put back
// never do.
TEST(QtClipboardDesktopTest, PassingContentsAreMarkedForClipboardManagersAndTheUsersAreNot) {
    ensureX11Application();
    Platform::QtClipboard clipboard;
    auto marks = [] {
        const QByteArray targets = clipboardAsSeenByXclip("TARGETS");
        return std::pair(targets.contains("x-kde-passwordManagerHint"),
                         targets.contains("application/x-copyq-hidden"));
    };
    auto expectMarked = [&](const char* what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(marks(), std::pair(true, true));
        EXPECT_EQ(clipboardAsSeenByXclip("x-kde-passwordManagerHint"), "secret");
        EXPECT_EQ(clipboardAsSeenByXclip("application/x-copyq-hidden"), "1");
        EXPECT_EQ(clipboardAsSeenByXclip(), "the answer \xE2\x9C\x93");
    };

    ASSERT_TRUE(clipboard.setText("the answer \xE2\x9C\x93", Platform::ClipboardUse::passing));
    expectMarked("written");
    const Platform::ClipboardSnapshot staged = clipboard.snapshot();

    ASSERT_TRUE(clipboard.setText("the user's copy"));
    EXPECT_EQ(marks(), std::pair(false, false));
    EXPECT_EQ(clipboardAsSeenByXclip(), "the user's copy");

    ASSERT_TRUE(clipboard.restore(staged));
    expectMarked("put back from its snapshot");

    const Platform::ClipboardSnapshot users{{{{"UTF8_STRING", {'u', 's', 'e', 'r'}}}}};
    ASSERT_TRUE(clipboard.restore(users));
    EXPECT_EQ(marks(), std::pair(false, false));
    EXPECT_EQ(clipboardAsSeenByXclip(), "user");
}

} // namespace
