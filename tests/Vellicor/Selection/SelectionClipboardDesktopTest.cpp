// The user's clipboard through the copy probe and the paste on the real X clipboard, owned by
// other programs: many rounds in a row, another program copying in the middle of a probe, and an
// owner that fails while it is being read.
#include "Platform/Keyboard/XTestKeyboard.h"
#include "SelectionClipboardDesk.h"
#include "Support/InstalledApplication.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace Vellicor;
using namespace Vellicor::TestDesktop;
using Platform::KeyChord;
using TestSupport::ChildProgram;
using TestSupport::clipboardContentsServedHere;

namespace {

void press(const KeyChord& chord) {
    desktop().keyboard.post(chord);
    desktop().clock.pause(0.05);
}

// mousepad as a browser-like host, which the probe copies from and the replacement pastes into.
std::unique_ptr<ChildProgram> startBrowserLikeHost(const TestSupport::TemporaryDirectory& directory,
                                                   const std::string& text) {
    const QString editor = browserLikeCopy(directory, "/usr/bin/mousepad");
    const auto file = directory.write("note.txt", text);
    return std::make_unique<ChildProgram>(editor, QStringList{QString::fromStdString(file.string())});
}

class SelectionClipboardDesktopTest : public SelectionClipboardFixture {};

// A hundred rounds of reading the selection through the clipboard and pasting an answer over it,
// each read seeing the previous paste, with text, HTML, 256 byte values and a PNG larger than one
// transfer chunk on the clipboard; every format comes back byte for byte after every round.
TEST_F(SelectionClipboardDesktopTest, AHundredCopyProbesAndPastesKeepEveryFormatOfTheClipboard) {
    TestSupport::TemporaryDirectory directory;
    std::string document = "Round 0: na\xC3\xAFve caf\xC3\xA9 \xE2\x9C\x93";
    auto host = startBrowserLikeHost(directory, document);
    ASSERT_TRUE(waitUntil([&] { return desktop().windows.frontmostProcessID() == host->pid(); }))
        << "the host did not come up";
    ASSERT_TRUE(classifier.isBrowserLikeHostProcess(host->pid()));

    ChildProgram owner("/usr/bin/python3", {pythonHelpers + "clipboard-owner.py", "--image"});
    ASSERT_EQ(owner.nextLine(), "ready");
    const std::vector<QString> formats{"text/plain;charset=utf-8", "text/html", "application/x-vellicor-test",
                                       "image/png"};
    const auto before = clipboardContentsServedHere(formats);
    ASSERT_EQ(before.at("application/x-vellicor-test").size(), 256);
    ASSERT_GT(before.at("image/png").size(), 300000);
    const Platform::ClipboardSnapshot snapshot = desktop().clipboard->snapshot();
    ASSERT_EQ(snapshot.incomplete, "");

    const auto start = std::chrono::steady_clock::now();
    for (int round = 1; round <= 100; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // A host too slow for the probe's time budget (a loaded machine) is asked again; the
        // clipboard must come through every attempt.
        std::optional<std::string> copied;
        for (int attempt = 0; attempt < 3 && !copied; ++attempt) {
            ASSERT_TRUE(bringForward(host->pid()));
            press(KeyChord{true, false, false, "a"});
            copied = selection.selectionViaClipboard(host->pid(), getpid(), std::nullopt, "endurance", {});
            ASSERT_EQ(desktop().clipboard->snapshot(), snapshot);
        }
        ASSERT_EQ(copied, document) << logger.text();

        const std::string answer =
            "Round " + std::to_string(round) + ": \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\x8B";
        ASSERT_TRUE(replacement.replaceSelection(
            SelectionContext{nullptr, document, std::nullopt, host->pid()}, answer))
            << logger.text();
        document = answer;
        // The paste hands the clipboard back once the host has fetched the answer.
        ASSERT_TRUE(waitUntil([&] { return desktop().clipboard->snapshot() == snapshot; })) << logger.text();
        if (round % 25 == 0) {
            ASSERT_EQ(clipboardContentsServedHere(formats), before);
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("100 probes and pastes: %.1f s\n", seconds);
    EXPECT_EQ(clipboardContentsServedHere(formats), before);
    EXPECT_FALSE(logger.contains("not restored")) << logger.text();
}

// Another program (with a window of its own) copies the moment the target receives the copy keys,
// the target copying nothing: while the probe waits for the target's copy, just after the probe
// was cancelled (the panel closed), or just before. The other program's copy is neither read as
// the selection nor overwritten by putting the user's clipboard back.
TEST_F(SelectionClipboardDesktopTest, AnotherProgramsCopyDuringTheProbeIsKept) {
    ChildProgram owner("/usr/bin/python3", {pythonHelpers + "clipboard-owner.py"});
    ASSERT_EQ(owner.nextLine(), "ready");
    ChildProgram other(builtHelpers + "CopyKeysWatcher", {});
    ASSERT_EQ(other.nextLine(), "ready");
    ChildProgram target(builtHelpers + "CopyKeysWatcher", {});
    ASSERT_EQ(target.nextLine(), "ready");

    enum class Cancel { never, beforeTheCopy, afterTheCopy };
    const std::vector<std::pair<const char*, Cancel>> cases{
        {"while the probe waits", Cancel::never},
        {"just after the panel closed", Cancel::beforeTheCopy},
        {"just before the panel closed", Cancel::afterTheCopy},
    };
    for (const auto& [name, cancel] : cases) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(bringForward(target.pid()));
        target.process().readAll();
        const std::string theirs = std::string("another program's copy, ") + name + " \xE2\x9C\x93";

        std::stop_source stop;
        std::optional<std::string> copied;
        std::atomic<bool> done{false};
        std::thread probe([&] {
            copied = selection.selectionViaClipboard(target.pid(), getpid(), std::string("FOREIGN1"),
                                                     "desktop", stop.get_token());
            done = true;
        });
        EXPECT_EQ(target.nextLine(), "copy-keys");
        if (cancel == Cancel::beforeTheCopy) {
            stop.request_stop();
        }
        other.process().write(QByteArray::fromStdString("copy " + theirs + "\n"));
        EXPECT_EQ(other.nextLine(), "copied");
        if (cancel == Cancel::afterTheCopy) {
            stop.request_stop();
        }
        EXPECT_TRUE(waitUntil([&] { return done.load(); }, 60));
        probe.join();

        EXPECT_NE(copied, theirs);
        desktop().clock.pause(0.3); // anything still on its way
        EXPECT_EQ(pastedText(), QByteArray::fromStdString(theirs)) << logger.text();
    }
}

// The user's clipboard belongs to a program that fails while the probe or the paste reads it:
// it exits in the middle of sending its large format, or never sends it. Neither waits for long,
// and each says so in the log: the probe goes on with what was read whole; the paste is not made.
TEST_F(SelectionClipboardDesktopTest, AnOwnerFailingWhileItIsReadNeitherStopsTheProbeNorThePaste) {
    TestSupport::TemporaryDirectory directory;
    const std::string document = "The quick brown fox";
    auto host = startBrowserLikeHost(directory, document);
    ASSERT_TRUE(waitUntil([&] { return desktop().windows.frontmostProcessID() == host->pid(); }))
        << "the host did not come up";
    const QByteArray ownersText = "the faltering owner's text \xE2\x9C\x93";

    ChildProgram dying(builtHelpers + "FalteringClipboardOwner", {"dies"});
    ASSERT_EQ(dying.nextLine(), "ready");
    press(KeyChord{true, false, false, "a"});
    const auto copied =
        selection.selectionViaClipboard(host->pid(), getpid(), std::string("FALTER01"), "desktop", {});
    EXPECT_EQ(copied, document);
    EXPECT_TRUE(
        logger.contains("INFO Selection clipboard [FALTER01] snapshot-incomplete reason=desktop formats="));
    EXPECT_TRUE(logger.contains(" cause=the owner went away while application/x-vellicor-big was read"))
        << logger.text();
    EXPECT_EQ(pastedText(), ownersText);

    ChildProgram stalling(builtHelpers + "FalteringClipboardOwner", {"stalls"});
    ASSERT_EQ(stalling.nextLine(), "ready");
    ASSERT_TRUE(bringForward(host->pid()));
    press(KeyChord{true, false, false, "a"});
    // No paste over it: the answer would replace formats never read, and only a part could come back.
    EXPECT_FALSE(replacement.replaceSelection(SelectionContext{nullptr, document, std::nullopt, host->pid()},
                                              "The lazy dog"));
    EXPECT_TRUE(logger.contains("INFO Replacement: clipboard read only in part (the owner did not ") &&
                logger.contains("application/x-vellicor-big") && logger.contains("); no paste."))
        << logger.text();
    EXPECT_EQ(desktop().clipboard->text(), ownersText.toStdString());
    EXPECT_EQ(pastedText(), ownersText);

    // A reading over an owner that is still there but does not answer for a format would lose
    // that format for good: it makes no copy, says why, and the owner keeps the clipboard.
    ChildProgram silent(builtHelpers + "FalteringClipboardOwner", {"stalls"});
    ASSERT_EQ(silent.nextLine(), "ready");
    ASSERT_TRUE(bringForward(host->pid()));
    press(KeyChord{true, false, false, "a"});
    ASSERT_TRUE(waitUntil([&] { return desktop().clipboard->text() == ownersText.toStdString(); }));
    const std::int64_t changes = desktop().clipboard->changeCount();
    EXPECT_EQ(selection.selectionViaClipboard(host->pid(), getpid(), std::string("FALTER02"), "desktop", {}),
              std::nullopt);
    EXPECT_TRUE(
        logger.contains("INFO Selection clipboard [FALTER02] copy-skipped reason=desktop target=pid=" +
                        std::to_string(host->pid()) +
                        " bundle=editor cause=the owner did not answer for application/x-vellicor-big "
                        "within 2500 ms; the clipboard could not be saved whole and is left as it was"))
        << logger.text();
    EXPECT_EQ(desktop().clipboard->changeCount(), changes); // nothing written over it
    EXPECT_EQ(pastedText(), ownersText);

    // As the application reads, off the GUI thread: the owner is asked over a connection of its
    // own, each answer given a bounded time, not Qt's five seconds a format on the GUI thread.
    std::optional<std::string> offTheGuiThread = "not read";
    std::atomic<bool> done{false};
    std::thread reading([&] {
        offTheGuiThread =
            selection.selectionViaClipboard(host->pid(), getpid(), std::string("FALTER03"), "desktop", {});
        done = true;
    });
    EXPECT_TRUE(waitUntil([&] { return done.load(); }, 60));
    reading.join();
    EXPECT_EQ(offTheGuiThread, std::nullopt);
    EXPECT_TRUE(
        logger.contains("INFO Selection clipboard [FALTER03] copy-skipped reason=desktop target=pid=" +
                        std::to_string(host->pid()) +
                        " bundle=editor cause=the owner did not answer for application/x-vellicor-big "
                        "within 2500 ms; the clipboard could not be saved whole and is left as it was"))
        << logger.text();
    EXPECT_EQ(desktop().clipboard->changeCount(), changes);
    EXPECT_EQ(pastedText(), ownersText);
}

} // namespace
