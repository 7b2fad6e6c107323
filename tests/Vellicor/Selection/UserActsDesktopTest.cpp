// Whose act a press around a reading is, over a browser-like program that answers the copy keys
// late, on the real X clipboard and with this program's own shortcuts grabbed: a press counts in
// the program where the user made it, so the target's late answer gives way to the user's
// clipboard and the user's own copies stay.
#include "Platform/KeyGrabs/X11KeyGrabService.h"
#include "SelectionClipboardDesk.h"
#include "Support/GuiApplication.h"
#include "Support/InstalledApplication.h"

#include <QProcess>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace Vellicor;
using namespace Vellicor::TestDesktop;
using TestSupport::ChildProgram;
using TestSupport::clipboardContentsServedHere;

namespace {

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

class UserActsDesktopTest : public SelectionClipboardFixture {};

// The target is a browser-like program answering the copy keys late or not at all, the panel
// opens over it without the keyboard, and the reading is cancelled when the panel closes. A
// press is judged where it was made: the panel's own Alt+Space pressed over the target, a key
// typed in this program's window before the focus went back to the target, or a saved command's
// chord, is not the user's act there, and the target's late answer gives way to the user's
// clipboard, every format byte for byte. The user's own Ctrl+C in the target stays.
TEST_F(UserActsDesktopTest, APressCountsInTheProgramWhereItWasMade) {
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
TEST_F(UserActsDesktopTest, EachActCountsWhereTheUserMadeIt) {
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
TEST_F(UserActsDesktopTest, TheUsersCopyJustBeforeAltSpaceStaysHoweverLateTheReading) {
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
TEST_F(UserActsDesktopTest, AReadingRightAfterAPasteKeepsTheUsersClipboard) {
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

} // namespace
