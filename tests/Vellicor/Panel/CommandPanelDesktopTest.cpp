// The command panel on the virtual desktop with a real window manager: passive showing beside
// another application's focused window, the fallback activation, clicks outside seen through
// XInput2, Ctrl+C onto the X11 clipboard, and how long show() takes to put the panel on screen.
#include "CommandPanelTestRig.h"
#include "Platform/Screens/X11ActiveWindowLocator.h"
#include "Platform/Windows/X11WindowSystem.h"
#include "Support/GuiApplication.h"
#include "Support/X11TestClient.h"
#include "Vellicor/Panel/CommandInputField.h"

#include <QAccessible>
#include <QDir>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QTextEdit>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace TestSupport;
using namespace Vellicor;

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Another application whose window has the focus while the panel opens.
class Xterm {
public:
    Xterm() {
        process_.setProgram("xterm");
        process_.setArguments({"-geometry", "80x10+20+500", "-e", "sleep", "600"});
        process_.start();
        process_.waitForStarted(5000);
    }
    ~Xterm() {
        process_.kill();
        process_.waitForFinished(3000);
    }
    std::int32_t pid() const { return static_cast<std::int32_t>(process_.processId()); }

private:
    QProcess process_;
};

// Runs an X client to completion while our event loop turns (it may fetch data from us).
QString runToEnd(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    processEventsUntil([&] { return process.state() == QProcess::NotRunning; }, 5s);
    return QString::fromUtf8(process.readAllStandardOutput());
}

void clickAt(QPoint position) {
    runToEnd("xdotool",
             {"mousemove", QString::number(position.x()), QString::number(position.y()), "click", "1"});
}

class CommandPanelDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) {
            guiApplication();
        }
    }

    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        xterm = std::make_unique<Xterm>();
        // The window manager names the active window before the X input focus follows; keys
        // go where the input focus is.
        ASSERT_TRUE(processEventsUntil(
            [&] {
                return windows.frontmostProcessID() == xterm->pid() &&
                       runToEnd("xdotool", {"getwindowfocus", "getwindowpid"}).trimmed().toInt() ==
                           xterm->pid();
            },
            10s))
            << "xterm did not come up";
        rig = std::make_unique<CommandPanelTestRig>(true);
        rig->harness.frontmost->pid = xterm->pid();
        ASSERT_TRUE(rig->controller->isPanelVisible() == false);
    }

    void TearDown() override {
        rig.reset();
        xterm.reset();
    }

    bool isExposed() { return rig->panel().windowHandle() && rig->panel().windowHandle()->isExposed(); }

    Platform::X11WindowSystem windows;
    std::unique_ptr<Xterm> xterm;
    std::unique_ptr<CommandPanelTestRig> rig;
};

TEST_F(CommandPanelDesktopTest, PassiveShowLeavesFocusWithTheSourceUntilTheFallbackActivates) {
    rig->harness.classifier->browserPids.insert(xterm->pid()); // the selection is read by a copy
    const auto start = Clock::now();
    rig->controller->show("keyboard_shortcut", "hotkey");
    ASSERT_TRUE(processEventsUntil([&] { return isExposed(); }));
    std::printf("passive show to exposed: %.1f ms\n", millisecondsSince(start));

    // Shown on top of the focused xterm, which keeps the focus while the selection is read.
    processEventsFor(300ms);
    EXPECT_TRUE(rig->controller->hasPendingActivation());
    EXPECT_EQ(windows.frontmostProcessID(), xterm->pid());
    EXPECT_FALSE(rig->panel().isActiveWindow());

    // The reads never answer: the fallback gives the panel the focus.
    ASSERT_TRUE(processEventsUntil(
        [&] { return rig->panel().isActiveWindow() && windows.frontmostProcessID() == getpid(); }, 5s));
    const double activatedAfter = millisecondsSince(start);
    std::printf("passive show to activation: %.1f ms (fallback 1300 ms)\n", activatedAfter);
    EXPECT_FALSE(rig->controller->hasPendingActivation());
    EXPECT_TRUE(processEventsUntil(
        [&] { return QApplication::focusWidget() == rig->view().inputField()->textView(); }));

    // Closing gives the focus back to the source application.
    rig->state().handleEscape(UsageSessionEndReason::escapeKey);
    EXPECT_FALSE(rig->controller->isPanelVisible());
    EXPECT_TRUE(processEventsUntil([&] { return windows.frontmostProcessID() == xterm->pid(); }));
}

TEST_F(CommandPanelDesktopTest, ClickInsideKeepsThePanelAClickOutsideClosesIt) {
    rig->openWith(std::nullopt);
    ASSERT_TRUE(processEventsUntil([&] { return isExposed() && rig->panel().isActiveWindow(); }));
    ASSERT_TRUE(rig->controller->isGlobalClickMonitorRunning());

    const QRect frame = rig->panel().frameGeometry();
    clickAt(frame.topLeft() + QPoint(40, 26)); // in the input field
    processEventsFor(300ms);
    EXPECT_TRUE(rig->controller->isPanelVisible());

    // On the xterm, another application's window.
    clickAt(QPoint(60, 540));
    ASSERT_TRUE(processEventsUntil([&] { return !rig->controller->isPanelVisible(); }));
    EXPECT_EQ(rig->harness.onlySignal("UsageSession.ended").at("endReason"), "outside_click");
    EXPECT_FALSE(rig->controller->isGlobalClickMonitorRunning());
}

TEST_F(CommandPanelDesktopTest, CtrlCPutsTheAnswerOnTheClipboard) {
    rig->openWith(std::nullopt);
    ASSERT_TRUE(processEventsUntil([&] { return rig->panel().isActiveWindow(); }));
    rig->harness.type("question");
    rig->harness.requests.setDefaultScript(ScriptedRequests::answer("Answer for the clipboard"));
    rig->state().submit(SubmitAction::showOutput);
    ASSERT_TRUE(rig->harness.waitUntilIdle());
    ASSERT_TRUE(processEventsUntil(
        [&] { return QApplication::focusWidget() == rig->view().inputField()->textView(); }));

    X11TestClient keyboard;
    ASSERT_TRUE(keyboard.connected());
    keyboard.tap(keyboard.keycodeFor(0x63 /* c */), {keyboard.keycodeFor(0xffe3 /* Control_L */)});
    ASSERT_TRUE(processEventsUntil([&] { return rig->state().showCopiedFeedback(); }));
    // Read back by another client, while we serve the selection.
    EXPECT_EQ(runToEnd("xclip", {"-selection", "clipboard", "-o"}), "Answer for the clipboard");
    // The key went to the panel, not into the input.
    EXPECT_EQ(rig->state().inputText(), "question");
}

TEST_F(CommandPanelDesktopTest, EveryOpeningTakesTheInputFocus) {
    const auto xFocus = [] { return runToEnd("xdotool", {"getwindowfocus"}).trimmed().toULongLong(); };
    for (int opening = 0; opening < 3; ++opening) {
        rig->openWith(std::nullopt);
        ASSERT_TRUE(processEventsUntil([&] { return xFocus() == rig->panel().winId(); }))
            << "opening " << opening;
        rig->state().handleEscape(UsageSessionEndReason::escapeKey);
        ASSERT_TRUE(processEventsUntil([&] { return windows.frontmostProcessID() == xterm->pid(); }))
            << "opening " << opening;
    }
}

// Reopened right after closing, before Qt has given up waiting for a focus-in after the closing's
// focus-out, the panel is still Qt's focus window but no longer its active window: the panel must
// become the active window again, or its keys (Escape, Ctrl+C, Ctrl+Return) and the outside-click
// close would not work while the typed text still lands in the input.
TEST_F(CommandPanelDesktopTest, APanelReopenedRightAfterClosingIsTheActiveWindow) {
    const auto xFocus = [] { return runToEnd("xdotool", {"getwindowfocus"}).trimmed().toULongLong(); };
    for (int opening = 0; opening < 4; ++opening) {
        rig->openWith(std::nullopt);
        ASSERT_TRUE(processEventsUntil([&] { return xFocus() == rig->panel().winId(); }))
            << "opening " << opening;
        EXPECT_TRUE(processEventsUntil([&] { return rig->panel().isActiveWindow(); }, 3s))
            << "opening " << opening << ": the panel has the keyboard but is not the active window";
        rig->state().handleEscape(UsageSessionEndReason::escapeKey);
        ASSERT_TRUE(processEventsUntil([&] { return xFocus() != rig->panel().winId(); }))
            << "opening " << opening;
    }
}

TEST_F(CommandPanelDesktopTest, LocatesTheActiveWindow) {
    Platform::X11ActiveWindowLocator locator;
    const auto frame = locator.activeWindowFrame();
    ASSERT_TRUE(frame.has_value());
    EXPECT_TRUE(frame->contains(QPoint(100, 560))) << frame->x() << "," << frame->y(); // the xterm
    EXPECT_LT(frame->width(), 640);
}

// A picture of the whole screen with the panel over the xterm, for a person to look at: on a
// desktop without a compositor the card's surroundings must not show as black.
TEST_F(CommandPanelDesktopTest, WritesTheDesktopWithThePanel) {
    const QString directory = QStringLiteral(VELLICOR_BUILD_DIR "/screenshots");
    QDir().mkpath(directory);
    // Over the xterm's white: the bare card (shorter than the panel's minimum height) and its
    // rounded corners let the window below show through.
    rig->openWith(std::nullopt);
    ASSERT_TRUE(processEventsUntil([&] { return isExposed() && rig->panel().isActiveWindow(); }));
    rig->panel().move(100, 480);
    processEventsFor(200ms);
    QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    EXPECT_TRUE(screen.save(directory + "/desktop-bare-panel-over-xterm.png"));
    const QRect frame = rig->panel().frameGeometry();
    const QRect corner(frame.left(), frame.top() + 52 - 24, 32, 24); // the card's bottom-left corner
    EXPECT_TRUE(
        screen.copy(corner).scaled(corner.size() * 8).save(directory + "/desktop-bare-panel-corner-8x.png"));
    EXPECT_EQ(frame.height(), 88);
    EXPECT_EQ(screen.pixelColor(frame.left() + 200, frame.top() + 70), QColor(Qt::white)) << "below the card";
    // No compositor here: the panel is shaped to the card's rounded outline.
    EXPECT_EQ(screen.pixelColor(frame.left() + 1, frame.top() + 50), QColor(Qt::white))
        << "outside the corner";
    EXPECT_NE(screen.pixelColor(frame.left() + 14, frame.top() + 26), QColor(Qt::white)) << "the card";

    rig->openWith(textContext("selected words in the terminal"));
    rig->harness.type("Explain");
    rig->harness.requests.setDefaultScript(ScriptedRequests::answer("A **short** answer with `code`."));
    rig->state().submit(SubmitAction::showOutput);
    ASSERT_TRUE(rig->harness.waitUntilIdle());
    processEventsFor(200ms);
    screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    EXPECT_TRUE(screen.save(directory + "/desktop-panel-with-answer.png"));
}

// Classifying the source, reading its selection and taking the focus wait until the window
// manager has put the panel on screen; a panel closed before that reads nothing. A saved
// command's opening reads at once, as its submission waits on that read.
TEST_F(CommandPanelDesktopTest, TheSelectionIsReadOnceThePanelIsOnScreen) {
    rig->harness.reads.answerImmediately(FakeSelectionReads::Kind::accessibility, nothingFound());
    const auto reads = [&] { return rig->harness.reads.calls().size(); };

    rig->controller->show("keyboard_shortcut", "hotkey");
    EXPECT_TRUE(rig->controller->isOpeningWaitingForScreen());
    rig->controller->hide();
    processEventsFor(CommandPanelController::screenWaitLimit + 100ms);
    EXPECT_EQ(reads(), 0u);
    EXPECT_FALSE(rig->panel().isActiveWindow());

    rig->controller->show("keyboard_shortcut", "hotkey");
    EXPECT_TRUE(rig->controller->isPanelVisible());
    EXPECT_FALSE(isExposed());
    EXPECT_EQ(reads(), 0u);
    ASSERT_TRUE(processEventsUntil([&] { return reads() == 1; }));
    EXPECT_TRUE(isExposed());
    EXPECT_FALSE(rig->controller->isOpeningWaitingForScreen());
    ASSERT_TRUE(processEventsUntil([&] { return rig->panel().isActiveWindow(); }));
    rig->controller->hide();
    ASSERT_TRUE(processEventsUntil([&] { return !isExposed(); }));

    rig->controller->show("saved_command_shortcut", "saved-command");
    EXPECT_FALSE(rig->controller->isOpeningWaitingForScreen());
    EXPECT_TRUE(rig->harness.reads.waitForCalls(2));
}

// What the accessibility bus hears while the panel opens: each part's showing, recorded with
// whether the panel's window was on screen then.
struct ShowAnnouncement {
    QPointer<QObject> object;
    bool windowOnScreen = false;
};
std::vector<ShowAnnouncement> showAnnouncements;
QPointer<QWidget> announcedPanel;

void recordShowAnnouncement(QAccessibleEvent* event) {
    if (event->type() == QAccessible::ObjectShow && announcedPanel) {
        showAnnouncements.push_back({event->object(), announcedPanel->windowHandle()->isExposed()});
    }
}

// The parts of the panel are announced to assistive technology as before, in their order (the
// window after its children), but only once the window manager has put the window on screen:
// their bus signals do not hold back the mapping. A panel closed before that announces nothing.
TEST_F(CommandPanelDesktopTest, ThePanelAndItsPartsAreAnnouncedOnceItsWindowIsOnScreen) {
    // Qt asks the accessibility bus whether it is on without waiting for the answer.
    ASSERT_TRUE(processEventsUntil([] { return QAccessible::isActive(); }, 10s))
        << "the desktop's accessibility bus is on";
    rig->harness.reads.answerImmediately(FakeSelectionReads::Kind::accessibility, nothingFound());
    announcedPanel = &rig->panel();
    const QAccessible::UpdateHandler previous = QAccessible::installUpdateHandler(&recordShowAnnouncement);
    showAnnouncements.clear();
    rig->controller->show("keyboard_shortcut", "hotkey");
    rig->controller->hide();
    processEventsFor(CommandPanelController::screenWaitLimit + 100ms);
    EXPECT_TRUE(showAnnouncements.empty());

    for (int opening = 0; opening < 2; ++opening) {
        showAnnouncements.clear();
        rig->controller->show("keyboard_shortcut", "hotkey");
        ASSERT_TRUE(processEventsUntil([&] { return !rig->controller->isOpeningWaitingForScreen(); }));

        std::vector<QObject*> announced;
        for (const ShowAnnouncement& announcement : showAnnouncements) {
            EXPECT_TRUE(announcement.windowOnScreen) << announcement.object->metaObject()->className();
            announced.push_back(announcement.object.data());
        }
        ASSERT_FALSE(announced.empty());
        EXPECT_EQ(announced.back(), &rig->panel());
        for (QObject* part : std::initializer_list<QObject*>{&rig->view(), rig->view().inputField(),
                                                             rig->view().inputField()->textView()}) {
            EXPECT_EQ(std::count(announced.begin(), announced.end(), part), 1)
                << part->metaObject()->className();
        }
        rig->controller->hide();
        ASSERT_TRUE(processEventsUntil([&] { return !isExposed(); }));
    }
    QAccessible::installUpdateHandler(previous);
}

// How long show() takes until the panel is on screen (mapped and exposed), opening after
// opening; printed for the report, not asserted.
TEST_F(CommandPanelDesktopTest, MeasuresShowToMapped) {
    rig->harness.reads.answerImmediately(FakeSelectionReads::Kind::accessibility, nothingFound());
    std::vector<double> samples;
    for (int opening = 0; opening < 20; ++opening) {
        const auto start = Clock::now();
        rig->controller->show("keyboard_shortcut", "hotkey");
        ASSERT_TRUE(processEventsUntil([&] { return isExposed(); }));
        samples.push_back(millisecondsSince(start));
        rig->controller->hide();
        ASSERT_TRUE(processEventsUntil([&] { return !isExposed(); }));
        processEventsFor(20ms);
    }
    std::sort(samples.begin(), samples.end());
    std::printf("show to mapped: first %.1f ms, median %.1f ms, max %.1f ms over %zu openings\n",
                samples.front(), samples[samples.size() / 2], samples.back(), samples.size());
}

} // namespace
