// The user's clipboard outlives the application. After a synthetic copy the application puts the
// user's clipboard back and so owns it; SIGTERM then hands it on: to the clipboard manager when
// one runs, else to the clipboard keeper, which serves every format byte for byte until another
// program takes the clipboard, and then exits.
#include "Platform/Defaults/UserDefaults.h"
#include "Support/GuiApplication.h"
#include "Support/InstalledApplication.h"
#include "Support/LoopbackServer.h"
#include "Support/TestEnvironment.h"

#include <QProcess>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <regex>
#include <thread>
#include <xcb/xcb.h>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

const QString helpers = QStringLiteral(VELLICOR_TEST_FIXTURES_DIR "/../Platform/Helpers/");
// The user's formats, and the plain text under the X name most programs ask for.
const std::vector<QString> formats{"text/plain;charset=utf-8", "text/html", "application/x-vellicor-test",
                                   "image/png", "UTF8_STRING"};

// A program started for one test and killed after it.
class Program {
public:
    Program(const QString& program, const QStringList& arguments,
            const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(program, arguments);
        process_.waitForStarted(5000);
    }
    ~Program() {
        process_.kill();
        process_.waitForFinished(3000);
    }
    std::int64_t pid() const { return process_.processId(); }
    bool waitForLine(const QByteArray& line, std::chrono::milliseconds timeout = 10s) {
        return eventually(
            [&] {
                process_.waitForReadyRead(50);
                output_ += process_.readAllStandardOutput();
                return output_.contains(line);
            },
            timeout);
    }

private:
    QProcess process_;
    QByteArray output_;
};

// The window that owns the clipboard right now, as the X server sees it.
std::uint32_t clipboardOwner() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const char name[] = "CLIPBOARD";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof(name) - 1, name), nullptr);
    xcb_get_selection_owner_reply_t* owner =
        atom ? xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom),
                                             nullptr)
             : nullptr;
    const std::uint32_t window = owner ? owner->owner : 0;
    free(owner);
    free(atom);
    xcb_disconnect(connection);
    return window;
}

// Gone, or a zombie nobody has reaped yet (the keeper's parent is gone).
bool processEnded(std::int64_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return true;
    }
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Waits until the program's window is in front, asking the window manager for it while it is
// not: a window mapped while the machine is busy may be left behind the one used last, and the
// program may take long to map it at all.
bool broughtToFront(std::int64_t pid) {
    return eventually([&] {
        if (runProgram("xdotool", {"getactivewindow", "getwindowpid"}).trimmed().toLongLong() == pid) {
            return true;
        }
        runProgram("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid), "windowactivate"});
        return false;
    });
}

// A user whose setup is complete; the clipboard holds text, HTML, bytes of its own and an image.
class ClipboardOnQuitDesktopTest : public ::testing::Test {
protected:
    ClipboardOnQuitDesktopTest() : app(InstalledApplication::loopbackCatalog(server.url(""))) {
        app.settings()->setBool("did_complete_onboarding", true);
    }
    ~ClipboardOnQuitDesktopTest() override {
        if (keeperPid != 0 && !processEnded(keeperPid)) {
            kill(static_cast<pid_t>(keeperPid), SIGTERM);
        }
    }

    // The user's clipboard goes through the application: Alt+Space over a browser-like window
    // without an accessibility bridge runs the synthetic copy, which puts the user's clipboard
    // back and leaves the application its owner. The original owner then goes away.
    void letTheApplicationOwnTheUsersClipboard() {
        guiApplication();
        {
            Program owner("/usr/bin/python3", {helpers + "clipboard-owner.py", "--image"});
            ASSERT_TRUE(owner.waitForLine("ready"));
            users = clipboardContents(formats);
            ASSERT_GT(users.at("image/png").size(), 300'000u) << "the image is large enough for INCR";
            ASSERT_EQ(users.at("UTF8_STRING"), users.at("text/plain;charset=utf-8"));
            const std::uint32_t usersOwner = clipboardOwner();

            ASSERT_TRUE(app.start()) << app.standardError();
            ASSERT_TRUE(app.waitForLogLine("Global shortcut Alt+Space for \"toggleVellicor\" is active."))
                << app.log();
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert("GTK_A11Y", "none");
            browser = std::make_unique<Program>(
                "/usr/bin/python3",
                QStringList{
                    "-c",
                    "import runpy, sys; from gi.repository import GLib; GLib.set_prgname('chromium'); "
                    "sys.argv = sys.argv[1:]; runpy.run_path(sys.argv[0], run_name='__main__')",
                    helpers + "gtk4-text-view.py", "a page"},
                environment);
            // Alt+Space over it; an opening that did not see the stand-in in front (the window
            // manager still settling) is closed and tried again.
            bool probed = false;
            for (int attempt = 0; attempt < 3 && !probed; ++attempt) {
                ASSERT_TRUE(broughtToFront(browser->pid())) << "the browser stand-in is not in front";
                const std::size_t openings = app.logCount("Selection detect [");
                sendKeys("alt+space");
                ASSERT_TRUE(eventually([&] { return app.logCount("Selection detect [") > openings; }, 15s))
                    << app.log();
                probed = app.logCount("Selection clipboard [") > 0;
                if (!probed) {
                    sendKeys("Escape");
                    ASSERT_TRUE(eventually([&] { return viewableWindows(app.pid()).empty(); })) << app.log();
                }
            }
            ASSERT_TRUE(probed) << app.log();
            ASSERT_TRUE(eventually([&] { return clipboardOwner() != usersOwner; })) << app.log();
        }
        served = clipboardContents(formats);
        for (const QString& format : formats) {
            EXPECT_EQ(served.at(format), users.at(format)) << format.toStdString();
        }
        sendKeys("Escape");
    }

    LoopbackServer server;
    InstalledApplication app;
    std::unique_ptr<Program> browser;
    std::map<QString, QByteArray> users;
    std::map<QString, QByteArray> served;
    std::int64_t keeperPid = 0;
};

TEST_F(ClipboardOnQuitDesktopTest, WithoutAClipboardManagerTheKeeperServesItUntilAnotherProgramTakesIt) {
    letTheApplicationOwnTheUsersClipboard();
    const std::uint32_t applicationsWindow = clipboardOwner();

    ASSERT_EQ(app.terminate(), 0);
    std::smatch match;
    const std::string log = app.log();
    ASSERT_TRUE(std::regex_search(
        log, match,
        std::regex(R"(Clipboard on quit: kept by vellicor-clipboard-keeper pid (\d+) \((\d+) formats, )")))
        << log;
    keeperPid = std::stoll(match[1].str());
    EXPECT_FALSE(processEnded(keeperPid));
    EXPECT_NE(clipboardOwner(), applicationsWindow);
    EXPECT_EQ(clipboardContents(formats), served);
    EXPECT_EQ(log.find("the user's"), std::string::npos) << "the contents are never logged";

    // Another program copies: xclip, kept in the foreground so that it ends with the test.
    QProcess copier;
    copier.start("xclip", {"-selection", "clipboard", "-quiet", "-i"});
    ASSERT_TRUE(copier.waitForStarted(5000));
    copier.write("a newer copy");
    ASSERT_TRUE(copier.waitForBytesWritten(5000));
    copier.closeWriteChannel();
    EXPECT_TRUE(eventually([&] { return processEnded(keeperPid); })) << "the keeper stayed";
    EXPECT_EQ(clipboardBytes("UTF8_STRING"), "a newer copy");
    copier.kill();
    copier.waitForFinished(3000);
}

TEST_F(ClipboardOnQuitDesktopTest, WithAClipboardManagerTheManagerGetsItAndNoKeeperStarts) {
    Program manager(QString::fromStdString(std::string(VELLICOR_BUILD_DIR) + "/bin/ClipboardManagerStandIn"),
                    {});
    ASSERT_TRUE(manager.waitForLine("ready"));
    letTheApplicationOwnTheUsersClipboard();

    ASSERT_EQ(app.terminate(), 0);
    EXPECT_TRUE(manager.waitForLine("saved "));
    const std::string log = app.log();
    EXPECT_NE(log.find("Clipboard on quit: handed to the clipboard manager ("), std::string::npos) << log;
    EXPECT_EQ(log.find("vellicor-clipboard-keeper"), std::string::npos) << log;
    EXPECT_EQ(clipboardContents(formats), served);
}

// The agent is told to quit (SIGTERM) while a reading over a browser-like program that does not
// answer the copy keys runs, its marker on the clipboard: as the marker goes on, and in the
// reading's last phase. The reading is ended first, so what the keeper serves is the user's
// clipboard, every format, never the marker.
TEST_F(ClipboardOnQuitDesktopTest, QuittingDuringAReadingHandsOnTheUsersClipboard) {
    guiApplication();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("GTK_A11Y", "none");
    browser = std::make_unique<Program>(
        "/usr/bin/python3",
        QStringList{"-c",
                    "import runpy, sys; from gi.repository import GLib; GLib.set_prgname('chromium'); "
                    "sys.argv = sys.argv[1:]; runpy.run_path(sys.argv[0], run_name='__main__')",
                    helpers + "gtk4-text-view.py", "a page"},
        environment);
    for (const auto after : {0ms, 450ms}) {
        SCOPED_TRACE("SIGTERM " + std::to_string(after.count()) + " ms after the marker went on");
        Program owner("/usr/bin/python3", {helpers + "clipboard-owner.py", "--image"});
        ASSERT_TRUE(owner.waitForLine("ready"));
        users = clipboardContents(formats);
        const std::uint32_t usersOwner = clipboardOwner();

        ASSERT_TRUE(app.start()) << app.standardError();
        ASSERT_TRUE(app.waitForLogLine("Global shortcut Alt+Space for \"toggleVellicor\" is active."))
            << app.log();
        // Alt+Space over it until a reading puts its marker on the clipboard; an opening that did
        // not see the stand-in in front (the window manager still settling) is closed first.
        bool marked = false;
        for (int attempt = 0; attempt < 3 && !marked; ++attempt) {
            ASSERT_TRUE(broughtToFront(browser->pid())) << "the browser stand-in is not in front";
            const std::size_t openings = app.logCount("Selection detect [");
            sendKeys("alt+space");
            marked = eventually(
                [&] {
                    return clipboardOwner() != usersOwner || app.logCount("Selection detect [") > openings;
                },
                15s);
            marked = marked && clipboardOwner() != usersOwner;
            if (!marked) {
                sendKeys("Escape");
                eventually([&] { return viewableWindows(app.pid()).empty(); });
            }
        }
        ASSERT_TRUE(marked) << app.log();
        std::this_thread::sleep_for(after);

        ASSERT_EQ(app.terminate(), 0);
        const std::string log = app.log();
        const auto handedOver = log.rfind("Clipboard on quit: kept by");
        ASSERT_NE(handedOver, std::string::npos) << log;
        const std::string handover = log.substr(handedOver);
        std::smatch match;
        ASSERT_TRUE(std::regex_search(
            handover, match,
            std::regex(
                R"(Clipboard on quit: kept by vellicor-clipboard-keeper pid (\d+) \((\d+) formats, )")))
            << log;
        keeperPid = std::stoll(match[1].str());
        EXPECT_EQ(clipboardContents(formats), users) << log;
        kill(static_cast<pid_t>(keeperPid), SIGTERM);
        EXPECT_TRUE(eventually([&] { return processEnded(keeperPid); }));
        keeperPid = 0;
    }
}

} // namespace
