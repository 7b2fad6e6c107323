#include "Platform/Clipboard/QtClipboard.h"

#include <QApplication>
#include <QProcess>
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

} // namespace
