/*
 * Helpers for the desktop end-to-end selection tests: they start xterm or mousepad, wait until
 * that program's window is active, select a line with xdotool clicks and check it through xclip,
 * then drive the panel with keys and photograph it. The constructor makes the loopback provider
 * answer every request with the corrected sentence. The destructor turns the accessibility bus
 * back on. ownAccessibility needs its steps in order: prepare the process, then build the
 * application object, then the reader.
 */
#include "SelectionEndToEndDesk.h"

#include "Platform/Accessibility/AccessibilityBusStatus.h"
#include "Support/DesktopEvidence.h"
#include "Support/GuiApplication.h"
#include "Support/LoopbackServer.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <thread>
#include <unistd.h>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace Vellicor::TestDesktop {

namespace {

// The helper scripts sit beside the fixtures folder, one level up under Platform/Helpers.
const std::string helpers = std::string(VELLICOR_TEST_FIXTURES_DIR) + "/../Platform/Helpers/";

} // namespace

std::string readIfPresent(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code overload of exists does not throw, so a missing file or a failed check gives
    // an empty string and polling can start before the recorder has written anything.
    return std::filesystem::exists(path, error) ? readFile(path) : std::string();
}

std::int64_t frontmostPid() {
    // If xdotool finds no active window, its output is not a number and toLongLong gives 0.
    return runProgram("xdotool", {"getactivewindow", "getwindowpid"}).trimmed().toLongLong();
}

SelectionEndToEndDesktopTest::SelectionEndToEndDesktopTest() : ConfiguredAgent("sk-e2e-") {
    server.setResponder(
        [](const RecordedRequest&) { return LoopbackResponse::json(200, chatCompletion(corrected)); });
}

SelectionEndToEndDesktopTest::~SelectionEndToEndDesktopTest() {
    // This runs unconditionally, so a test that turned the bus off cannot leave it off for the
    // next test.
    Platform::setAccessibilityBusEnabled(true);
}

std::unique_ptr<ChildProgram>
SelectionEndToEndDesktopTest::startXtermWithSelectedLine(const std::string& line,
                                                         const std::filesystem::path& record) {
    // "sh" becomes $0, so $1 is the line, $2 the recorder script and $3 the record path; exec lets
    // the recorder replace the shell and read what the terminal sends.
    auto xterm = std::make_unique<ChildProgram>(
        "xterm",
        QStringList{"-geometry", "80x10+40+40", "-xrm", "*cutNewline: false", "-e", "/bin/sh", "-c",
                    "printf '%s\\n' \"$1\"; exec /usr/bin/python3 \"$2\" \"$3\"", "sh",
                    QString::fromStdString(line), QString::fromStdString(helpers + "tty-recorder.py"),
                    QString::fromStdString(record.string())});
    // Both must hold: xterm is frontmost and the recorder has written "ready" into the record.
    EXPECT_TRUE(eventually([&] {
        return frontmostPid() == xterm->pid() && readIfPresent(record).find("ready") != std::string::npos;
    })) << "xterm did not come up; "
        << keepDesktopEvidence("xterm");
    // Window-relative point 12,8 lies on the first row, where printf put the line.
    runProgram("xdotool", {"getactivewindow", "mousemove", "--window", "%1", "12", "8"});
    // Three clicks of button 1, 80 ms apart, make a line selection.
    runProgram("xdotool", {"click", "--repeat", "3", "--delay", "80", "1"});
    EXPECT_TRUE(eventually([&] {
        return runProgram("xclip", {"-selection", "primary", "-o"}).toStdString() == line;
    })) << "nothing selected in xterm";
    return xterm;
}

std::unique_ptr<ChildProgram> SelectionEndToEndDesktopTest::startMousepad(const std::filesystem::path& file) {
    auto mousepad =
        std::make_unique<ChildProgram>("mousepad", QStringList{QString::fromStdString(file.string())});
    EXPECT_TRUE(eventually([&] { return frontmostPid() == mousepad->pid(); }))
        << "mousepad did not come up; " << keepDesktopEvidence("mousepad");
    return mousepad;
}

void SelectionEndToEndDesktopTest::askThePanelToFixGrammar() {
    sendKeys("alt+space");
    // ASSERT returns only from this function, so callers must check for a fatal failure.
    ASSERT_TRUE(eventually([&] { return hasTheKeyboard(app.pid()); })) << app.log();
    typeText("fix grammar");
    sendKeys("ctrl+Return");
}

void SelectionEndToEndDesktopTest::photographThePanel(const std::string& name) {
    std::vector<DesktopWindow> shown;
    ASSERT_TRUE(eventually([&] { return (shown = viewableWindows(app.pid())).size() == 1; })) << app.log();
    std::this_thread::sleep_for(200ms); // its first frame
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // grabWindow(0) takes the whole screen, and the crop is the frame grown by 24 px on each side,
    // so a 400x300 frame gives a 448x348 picture.
    const QPixmap shot = screen->grabWindow(0).copy(shown.front().frame.adjusted(-24, -24, 24, 24));
    EXPECT_TRUE(shot.save(QString::fromStdString(std::string(VELLICOR_BUILD_DIR) + "/" + name)));
}

Platform::AtspiAccessibility& SelectionEndToEndDesktopTest::ownAccessibility() {
    Platform::AtspiAccessibility::prepareProcess(); // before this process's own application object
    guiApplication();
    // The reader is built for this process's own pid.
    accessibility_ = std::make_unique<Platform::AtspiAccessibility>(static_cast<std::int32_t>(getpid()));
    return *accessibility_;
}

} // namespace Vellicor::TestDesktop
