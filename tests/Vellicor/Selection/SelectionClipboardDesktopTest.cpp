// The user's clipboard through the copy probe and the paste on the real X clipboard, owned by
// other programs: many rounds in a row, another program copying in the middle of a probe, and an
// owner that fails while it is being read.
#include "Platform/Accessibility/AtspiAccessibility.h"
#include "Platform/Clipboard/QtClipboard.h"
#include "Platform/Clock/SystemClock.h"
#include "Platform/KeyGrabs/X11KeyGrabService.h"
#include "Platform/Keyboard/XTestKeyboard.h"
#include "Platform/Processes/ProcProcessInspector.h"
#include "Platform/Windows/X11WindowSystem.h"
#include "SelectionDesktop.h"
#include "Support/ChildProgram.h"
#include "Support/GuiApplication.h"
#include "Support/InstalledApplication.h"
#include "Support/RecordingLogger.h"
#include "Support/TestEnvironment.h"
#include "Vellicor/Selection/ReplacementService.h"
#include "Vellicor/Selection/SelectionService.h"
#include "Vellicor/Selection/TargetAppClassifier.h"

#include <QApplication>
#include <QProcess>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace Vellicor;
using Platform::KeyChord;

namespace {

const QString pythonHelpers = QStringLiteral(VELLICOR_TEST_FIXTURES_DIR "/../Platform/Helpers/");
const QString builtHelpers = QStringLiteral(VELLICOR_BUILD_DIR "/bin/");

using TestDesktop::Desktop;
using TestDesktop::desktop;
using TestDesktop::waitUntil;
using TestSupport::ChildProgram;
using TestSupport::clipboardContentsServedHere;

// What another program pasting gets as text; this process may be the owner (after a restore).
QByteArray pastedText() {
    return clipboardContentsServedHere({"UTF8_STRING"}).at("UTF8_STRING");
}

void press(const KeyChord& chord) {
    desktop().keyboard.post(chord);
    desktop().clock.pause(0.05);
}

// The user's keys through xdotool, another client: this process does not send them. The event
// loop turns meanwhile, input events included, so that a grabbed press is handled as in the
// running application.
void userKeys(const QString& keys) {
    QProcess xdotool;
    xdotool.start("xdotool", {"key", keys});
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return xdotool.state() == QProcess::NotRunning; },
                                                std::chrono::seconds(30)))
        << keys.toStdString();
    ASSERT_EQ(xdotool.exitCode(), 0) << xdotool.readAllStandardError().toStdString();
}

bool bringForward(std::int32_t pid) {
    desktop().windows.activate(pid);
    return waitUntil([&] { return desktop().windows.frontmostProcessID() == pid; });
}

// A copy of the program in a folder with an Electron bundle marker: a browser-like host.
QString browserLikeCopy(const TestSupport::TemporaryDirectory& directory,
                        const std::filesystem::path& program) {
    const auto folder = directory.path() / "Editor";
    std::filesystem::create_directories(folder / "resources");
    std::filesystem::copy_file(program, folder / "editor");
    directory.write("Editor/resources/app.asar", "");
    return QString::fromStdString((folder / "editor").string());
}

// A browser-like target that answers the copy keys only when told (late, or on demand), and the
// user's clipboard in four formats owned by another program, with what a paste of it gave before
// the test.
struct CopyKeysDesk {
    // Asserts as it goes: call it under ASSERT_NO_FATAL_FAILURE.
    void start() {
        ASSERT_EQ(target.nextLine(), "ready");
        ASSERT_EQ(owner.nextLine(), "ready");
        before = clipboardContentsServedHere(formats);
        ASSERT_GT(before.at("image/png").size(), 300000);
    }
    // The target in front, with nothing it printed left unread.
    void bringTargetForward() {
        ASSERT_TRUE(bringForward(target.pid()));
        target.process().readAll();
    }

    TestSupport::TemporaryDirectory directory;
    ChildProgram target{browserLikeCopy(directory, (builtHelpers + "CopyKeysWatcher").toStdString()), {}};
    ChildProgram owner{"/usr/bin/python3", {pythonHelpers + "clipboard-owner.py", "--image"}};
    const std::vector<QString> formats{"text/plain;charset=utf-8", "text/html", "application/x-vellicor-test",
                                       "image/png"};
    std::map<QString, QByteArray> before;
};

// mousepad as a browser-like host, which the probe copies from and the replacement pastes into.
std::unique_ptr<ChildProgram> startBrowserLikeHost(const TestSupport::TemporaryDirectory& directory,
                                                   const std::string& text) {
    const QString editor = browserLikeCopy(directory, "/usr/bin/mousepad");
    const auto file = directory.write("note.txt", text);
    return std::make_unique<ChildProgram>(editor, QStringList{QString::fromStdString(file.string())});
}

class SelectionClipboardDesktopTest : public ::testing::Test {
protected:
    void SetUp() override { desktop(); }

    TestSupport::RecordingLogger logger;
    TargetAppClassifier classifier{desktop().processes, desktop().windows};
    SelectionService selection{desktop().platform(), classifier, logger};
    ReplacementService replacement{desktop().platform(), classifier, logger};
};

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

// A browser-like program answers the copy keys only once the probe has stopped waiting: the probe
// gave up, or it was cancelled right after its keys went out (the panel closed, or the
// accessibility read won the race), or it was cancelled just as the answer landed, while it
// still waited to see whether another change followed. Once that late copy lands, the user's
// clipboard comes back with every format.
TEST_F(SelectionClipboardDesktopTest, ACopyTheTargetMakesTooLateIsUndone) {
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
TEST_F(SelectionClipboardDesktopTest, TheUsersOwnCopyInTheTargetAfterAReadingStays) {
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

// Whether the target answered the copy keys (it prints "copy-keys" for each press before).
bool answered(ChildProgram& target) {
    std::optional<QByteArray> line;
    do {
        line = target.nextLine();
    } while (line == "copy-keys");
    return line == "copied";
}

// This process's global shortcuts (the panel's Alt+Space, a saved command's chord) and a window of
// its own standing for the panel, for the tests of whose act a press is.
class OwnShortcuts {
public:
    static constexpr Qt::KeyboardModifiers ctrlAlt = Qt::ControlModifier | Qt::AltModifier;

    OwnShortcuts() {
        QObject::connect(&grabs_, &Platform::KeyGrabService::pressed,
                         [this](const QString& id, std::uint32_t time) {
                             pressed_.push_back(id);
                             pressTime_ = time;
                             if (onPress_) {
                                 onPress_(id);
                             }
                         });
        panel_.setWindowTitle("Own window");
        panel_.resize(240, 80);
    }
    bool grab() {
        return grabs_.setGrab("toggle", QKeyCombination(Qt::AltModifier, Qt::Key_Space)) ==
                   Platform::KeyGrabStatus::active &&
               grabs_.setGrab("command", QKeyCombination(ctrlAlt, Qt::Key_J)) ==
                   Platform::KeyGrabStatus::active;
    }
    void onPress(std::function<void(const QString&)> action) { onPress_ = std::move(action); }
    // Presses the chord as the user and waits until it reached the grab.
    void press(const QString& keys, const QString& id) {
        const auto before = std::count(pressed_.begin(), pressed_.end(), id);
        userKeys(keys);
        ASSERT_TRUE(TestSupport::processEventsUntil(
            [&] { return std::count(pressed_.begin(), pressed_.end(), id) > before; },
            std::chrono::seconds(10)))
            << keys.toStdString();
    }
    QWidget& panel() { return panel_; }
    // The server's time of the last press taken.
    std::uint32_t pressTime() const { return pressTime_; }

private:
    Platform::X11KeyGrabService grabs_;
    std::vector<QString> pressed_;
    std::uint32_t pressTime_ = 0;
    std::function<void(const QString&)> onPress_;
    QWidget panel_;
};

// The copy-keys desk with this program's own shortcuts grabbed.
struct LateCopyDesk : CopyKeysDesk {
    // Asserts as it goes: call it under ASSERT_NO_FATAL_FAILURE.
    void start() {
        ASSERT_TRUE(own.grab());
        CopyKeysDesk::start();
    }
    // Each row starts with the panel hidden, the target in front with nothing left unread, and
    // the panel's Alt+Space stopping the reading as closing the panel does.
    void beginRow(std::stop_source& stop) {
        own.panel().hide();
        ASSERT_NO_FATAL_FAILURE(bringTargetForward());
        own.onPress([&stop](const QString& id) {
            if (id == "toggle") {
                stop.request_stop(); // the panel closes
            }
        });
    }

    OwnShortcuts own;
};

// The target is a browser-like program answering the copy keys late or not at all, the panel
// opens over it without the keyboard, and the reading is cancelled when the panel closes. A
// press is judged where it was made: the panel's own Alt+Space pressed over the target, a key
// typed in this program's window before the focus went back to the target, or a saved command's
// chord, is not the user's act there, and the target's late answer gives way to the user's
// clipboard, every format byte for byte. The user's own Ctrl+C in the target stays.
TEST_F(SelectionClipboardDesktopTest, APressCountsInTheProgramWhereItWasMade) {
    LateCopyDesk desk;
    ASSERT_NO_FATAL_FAILURE(desk.start());
    OwnShortcuts& own = desk.own;
    ChildProgram& target = desk.target;

    enum class Then {
        altSpaceBeforeTheAnswer, // the answer 0.7 s late
        altSpaceAfterTheAnswer,  // the answer 0.3 s late, Alt+Space once it landed
        escapeInOwnWindow,       // then the focus back to the target, then the answer
        commandChord,            // over the target, then the answer
        usersCopyAfterAltSpace,  // Ctrl+C in the target: the user's own copy
    };
    struct Case {
        const char* name;
        const char* late; // the target answers the copy keys this long afterwards; none: on demand
        Then then;
    };
    const std::vector<Case> cases{
        {"Alt+Space before the late answer", "0.7", Then::altSpaceBeforeTheAnswer},
        {"Alt+Space right after the answer landed", "0.3", Then::altSpaceAfterTheAnswer},
        {"Escape in our window, the target in front again, then the answer", nullptr,
         Then::escapeInOwnWindow},
        {"a saved command's chord over the target, then the answer", nullptr, Then::commandChord},
        {"the user's own Ctrl+C after Alt+Space closed the panel", nullptr, Then::usersCopyAfterAltSpace},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logger.clear();
        std::stop_source stop;
        ASSERT_NO_FATAL_FAILURE(desk.beginRow(stop));
        if (c.late) {
            target.process().write(QByteArray("late ") + c.late + " the late copy\n");
        }
        // Over our own window the panel gives the focus back to it, as the panel does once it
        // takes the keyboard.
        const bool ownWindow = c.then == Then::escapeInOwnWindow;
        if (ownWindow) {
            own.panel().show();
        }
        std::optional<std::string> copied;
        std::atomic<bool> done{false};
        std::thread probe([&] {
            copied = selection.selectionViaClipboard(target.pid(),
                                                     ownWindow ? std::optional(getpid()) : std::nullopt,
                                                     std::string("PRESSES1"), "desktop", stop.get_token());
            done = true;
        });
        EXPECT_EQ(target.nextLine(), "copy-keys");
        switch (c.then) {
        case Then::altSpaceBeforeTheAnswer:
            own.press("alt+space", "toggle");
            EXPECT_TRUE(answered(target));
            break;
        case Then::altSpaceAfterTheAnswer:
            EXPECT_TRUE(answered(target));
            own.press("alt+space", "toggle");
            break;
        case Then::escapeInOwnWindow:
            stop.request_stop();
            EXPECT_TRUE(waitUntil([&] { return done.load(); }, 60));
            ASSERT_TRUE(waitUntil([&] { return desktop().windows.frontmostProcessID() == getpid(); }));
            userKeys("Escape");
            own.panel().hide();
            ASSERT_TRUE(bringForward(target.pid()));
            break;
        case Then::commandChord:
            stop.request_stop();
            own.press("ctrl+alt+j", "command");
            break;
        case Then::usersCopyAfterAltSpace:
            own.press("alt+space", "toggle");
            break;
        }
        EXPECT_TRUE(waitUntil([&] { return done.load(); }, 60));
        probe.join();

        if (c.then == Then::usersCopyAfterAltSpace) {
            target.process().readAll();
            target.process().write("late 0 the user's own copy\n");
            ASSERT_TRUE(target.process().waitForBytesWritten(5000));
            userKeys("ctrl+c");
            EXPECT_EQ(target.nextLine(), "copy-keys");
            EXPECT_EQ(target.nextLine(), "copied");
            waitUntil([] { return false; }, 0.5); // the watch's polls
            EXPECT_EQ(pastedText(), "the user's own copy") << logger.text();
            EXPECT_FALSE(logger.contains("late-copy-restored")) << logger.text();
            continue;
        }
        if (!c.late) {
            target.process().write("copy the late copy\n");
            EXPECT_TRUE(answered(target));
        }
        const std::string usersText = desk.before.at("text/plain;charset=utf-8").toStdString();
        EXPECT_TRUE(waitUntil([&] { return desktop().clipboard->text() == usersText; })) << logger.text();
        EXPECT_EQ(clipboardContentsServedHere(desk.formats), desk.before) << logger.text();
    }
}

// xdotool with the event loop turning, for keys held down and clicks.
void xdotool(const QStringList& arguments) {
    QProcess program;
    program.start("xdotool", arguments);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return program.state() == QProcess::NotRunning; },
                                                std::chrono::seconds(30)))
        << arguments.join(' ').toStdString();
    ASSERT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
}

// Each of the user's acts during and after a reading over a browser-like program that answers
// the copy keys late, judged where it was made: clicking into this program's window shown
// without the keyboard over the target, a key held from this program's window through the
// change to the target, Alt held across our copy keys for the user's own Alt+Space, this
// program's own write (the panel's copy of the answer), a paste while an answer is still owed,
// and the user's own Ctrl+C just before the reading. The target's late answers never stay and
// nothing of the user's is lost; the controls: no act at all, and a target answering at once.
TEST_F(SelectionClipboardDesktopTest, EachActCountsWhereTheUserMadeIt) {
    LateCopyDesk desk;
    ASSERT_NO_FATAL_FAILURE(desk.start());
    OwnShortcuts& own = desk.own;
    ChildProgram& target = desk.target;
    const Platform::ClipboardSnapshot usersClipboard = desktop().clipboard->snapshot();
    own.panel().setAttribute(Qt::WA_ShowWithoutActivating);

    enum class Act {
        none,               // control: the late answer is undone
        promptTarget,       // control: the answer comes at once and is read
        clickIntoOwnWindow, // shown without the keyboard over the target
        keyHeldFromOwnWindow,
        altHeldForAltSpace, // Alt down before our copy keys, Space after them
        ownCopyOfTheAnswer,
        pasteWhileOwed,
        usersCopyJustBefore,
    };
    struct Case {
        const char* name;
        const char* late; // the target answers our first copy keys this many seconds afterwards
        Act act;
    };
    const std::vector<Case> cases{
        {"no act", "0.7", Act::none},
        {"a target answering at once", "0", Act::promptTarget},
        {"a click into our window shown over the target", "1.0", Act::clickIntoOwnWindow},
        {"a key held from our window into the target", "2.0", Act::keyHeldFromOwnWindow},
        {"Alt held across our copy keys, then Space", "1.0", Act::altHeldForAltSpace},
        {"a paste while an answer is owed", "1.5", Act::pasteWhileOwed},
        // These two change the user's clipboard; the first puts it back after it.
        {"our own copy of the answer", "1.5", Act::ownCopyOfTheAnswer},
        {"the user's Ctrl+C just before the reading", "0.3", Act::usersCopyJustBefore},
    };
    const std::string usersText = desk.before.at("text/plain;charset=utf-8").toStdString();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logger.clear();
        std::stop_source stop;
        ASSERT_NO_FATAL_FAILURE(desk.beginRow(stop));
        target.process().write(QByteArray("late ") + c.late + " the late copy\n");
        ASSERT_TRUE(target.process().waitForBytesWritten(5000));
        if (c.act == Act::clickIntoOwnWindow) {
            own.panel().show();
            ASSERT_TRUE(waitUntil([&] { return own.panel().windowHandle()->isExposed(); }));
            ASSERT_EQ(desktop().windows.frontmostProcessID(), target.pid());
        } else if (c.act == Act::keyHeldFromOwnWindow) {
            own.panel().show();
            own.panel().activateWindow();
            ASSERT_TRUE(bringForward(getpid()));
            xdotool({"keydown", "a"});
        } else if (c.act == Act::usersCopyJustBefore) {
            userKeys("ctrl+c");
            ASSERT_EQ(target.nextLine(), "copy-keys");
        } else if (c.act == Act::altHeldForAltSpace) {
            xdotool({"keydown", "alt"}); // held as the reading starts, for Alt+Space
        }

        std::optional<std::string> copied;
        std::atomic<bool> done{false};
        std::thread probe([&] {
            copied = selection.selectionViaClipboard(target.pid(), std::nullopt, std::string("WHOSEACT"),
                                                     "desktop", stop.get_token());
            done = true;
        });
        if (c.act != Act::usersCopyJustBefore) {
            EXPECT_EQ(target.nextLine(), "copy-keys");
        }
        switch (c.act) {
        case Act::clickIntoOwnWindow: {
            const QPoint centre = own.panel().mapToGlobal(own.panel().rect().center());
            xdotool({"mousemove", QString::number(centre.x()), QString::number(centre.y()), "click", "1"});
            break;
        }
        case Act::keyHeldFromOwnWindow:
            // Still held in the target: the keyboard repeats it as further presses, unflagged.
            xdotool({"keydown", "a"});
            xdotool({"keydown", "a"});
            xdotool({"keyup", "a"});
            break;
        case Act::altHeldForAltSpace:
            own.press("space", "toggle"); // with the Alt still held: the user's Alt+Space
            xdotool({"keyup", "alt"});
            break;
        default:
            break;
        }
        EXPECT_TRUE(waitUntil([&] { return done.load(); }, 60));
        probe.join();
        own.onPress({});

        if (c.act == Act::promptTarget) {
            EXPECT_EQ(copied, "the late copy");
        }
        if (c.act == Act::ownCopyOfTheAnswer) {
            desktop().clipboard->setText("the answer"); // as the panel's Ctrl+C does
        }
        if (c.act == Act::pasteWhileOwed) {
            // Read again (the target answers this reading late too) and paste at once.
            ASSERT_TRUE(bringForward(target.pid()));
            target.process().write("late 2.0 the second late copy\n");
            ASSERT_TRUE(target.process().waitForBytesWritten(5000));
            selection.selectionViaClipboard(target.pid(), std::nullopt, std::string("WHOSEAC2"), "desktop",
                                            {});
            // The target never asks for the answer, so it is not written; the late answers land
            // while the paste waits for it.
            EXPECT_FALSE(replacement.replaceSelection(
                SelectionContext{nullptr, "the late copy", std::nullopt, target.pid()}, "the pasted answer"));
            EXPECT_TRUE(answered(target));
        }
        if (c.act != Act::promptTarget) {
            EXPECT_TRUE(answered(target));
        }
        if (c.act == Act::usersCopyJustBefore) {
            waitUntil([] { return false; }, 1.0); // the watch's polls, and past the look-back
            EXPECT_EQ(pastedText(), "the late copy") << logger.text();
            continue;
        }
        const std::string expected = c.act == Act::ownCopyOfTheAnswer ? "the answer" : usersText;
        // Past the paste's hand-back and the watch: the clipboard stays as it is now.
        waitUntil([] { return false; }, c.act == Act::pasteWhileOwed ? 3.5 : 0.3);
        EXPECT_TRUE(waitUntil([&] { return desktop().clipboard->text() == expected; })) << logger.text();
        if (c.act == Act::ownCopyOfTheAnswer) {
            EXPECT_EQ(pastedText(), "the answer") << logger.text();
            ASSERT_TRUE(desktop().clipboard->restore(usersClipboard));
            continue;
        }
        EXPECT_EQ(clipboardContentsServedHere(desk.formats), desk.before) << logger.text();
        EXPECT_FALSE(logger.contains("not restored")) << logger.text();
    }
}

// The user's Ctrl+C in the target, then Alt+Space, and the reading starting 1.2 s after the press
// (as on a loaded desktop), the target answering the user's copy 2.5 s late: the copy chord's
// time and the press's come from the server's one clock, the copy falls within the second before
// the press, and the late answer stays as the user's own copy.
TEST_F(SelectionClipboardDesktopTest, TheUsersCopyJustBeforeAltSpaceStaysHoweverLateTheReading) {
    LateCopyDesk desk;
    ASSERT_NO_FATAL_FAILURE(desk.start());
    ChildProgram& target = desk.target;
    std::stop_source stop;
    ASSERT_NO_FATAL_FAILURE(desk.beginRow(stop));
    desk.own.onPress({});
    target.process().write("late 2.5 the user's copy\n");
    ASSERT_TRUE(target.process().waitForBytesWritten(5000));
    userKeys("ctrl+c");
    ASSERT_EQ(target.nextLine(), "copy-keys");
    desk.own.press("alt+space", "toggle");
    ASSERT_NE(desk.own.pressTime(), 0u);
    waitUntil([] { return false; }, 1.2); // the loaded desktop, before the reading starts
    EXPECT_EQ(desktop().lateCopies.presses().recentCopies(std::chrono::milliseconds(1000),
                                                          desk.own.pressTime(), target.pid()),
              1);

    selection.setUserPressTime(desk.own.pressTime());
    selection.selectionViaClipboard(target.pid(), std::nullopt, std::string("LOOKBACK"), "desktop", {});
    EXPECT_TRUE(answered(target));
    waitUntil([] { return false; }, 0.5); // the watch's polls
    EXPECT_EQ(pastedText(), "the user's copy") << logger.text();
    EXPECT_FALSE(logger.contains("late-copy-restored")) << logger.text();
}

// The user pastes an answer with Ctrl+Return into a browser-like program that never fetches it (so
// it is not written), and at once opens the panel again with Alt+Space: the new reading saves the
// user's clipboard, never the answer, so every format comes back byte for byte.
TEST_F(SelectionClipboardDesktopTest, AReadingRightAfterAPasteKeepsTheUsersClipboard) {
    LateCopyDesk desk;
    ASSERT_NO_FATAL_FAILURE(desk.start());
    OwnShortcuts& own = desk.own;
    ChildProgram& target = desk.target;
    ASSERT_TRUE(bringForward(target.pid()));

    std::optional<std::string> copied;
    std::atomic<bool> done{false};
    std::thread probe;
    own.onPress([&](const QString& id) {
        if (id == "toggle" && !probe.joinable()) {
            probe = std::thread([&] {
                copied = selection.selectionViaClipboard(target.pid(), std::nullopt, std::string("RETRY001"),
                                                         "desktop", {});
                done = true;
            });
        }
    });
    EXPECT_FALSE(replacement.replaceSelection(SelectionContext{nullptr, "", std::nullopt, target.pid()},
                                              "the pasted answer"));
    own.press("alt+space", "toggle");
    EXPECT_TRUE(waitUntil([&] { return done.load(); }, 60));
    if (probe.joinable()) {
        probe.join();
    }
    EXPECT_EQ(copied, std::nullopt);
    waitUntil([] { return false; }, 0.5); // anything still on its way
    EXPECT_EQ(clipboardContentsServedHere(desk.formats), desk.before) << logger.text();
    EXPECT_FALSE(logger.contains("not restored")) << logger.text();
}

// The first reading is cancelled right after its copy keys (the accessibility read won, or
// Return came first) and the target answers them only while a second reading of the same
// target waits for its own answer, which never comes: that answer is the first reading's, never
// taken as the second's selection, and it is undone.
TEST_F(SelectionClipboardDesktopTest, ASecondReadingNeverTakesTheFirstReadingsLateAnswer) {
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
TEST_F(SelectionClipboardDesktopTest, ABrokenPressReaderLeavesTheApplicationServingTheClipboard) {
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
