// The installed agent on desktops that lack something or answer badly: a Secret Service that
// never answers, none at all, a locked keyring; a display without a tray and without the
// accessibility bus; the toggle shortcut held by another program. In each the agent starts, the
// panel opens at Alt+Space, Return ends in a written message, nothing hangs, quitting works and
// the log says what happened without a secret.
#include "Platform/Accessibility/AtspiAccessibility.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/LoginItem/DesktopEntryFormat.h"
#include "Support/AccessibleTexts.h"
#include "Support/GuiApplication.h"
#include "Support/InstalledApplication.h"
#include "Support/LoopbackServer.h"
#include "Support/TestEnvironment.h"
#include "Support/X11TestClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

// SIGTERM, and SIGKILL for a process that does not end within 3 s.
void stop(QProcess& process) {
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

constexpr const char* secretStoreSilentMessage = "The secret store did not answer; it may be locked.";
constexpr const char* keyAccount = "openai_api_key";
constexpr std::uint32_t keysymSpace = 0x20;
constexpr std::uint16_t altMask = 0x08; // Mod1

// Waits for a line of a helper's standard output.
bool waitForOutputLine(QProcess& process, const QByteArray& line, std::chrono::milliseconds timeout) {
    QByteArray seen;
    return eventually(
        [&] {
            process.waitForReadyRead(20);
            seen += process.readAllStandardOutput();
            return seen.split('\n').contains(line);
        },
        timeout);
}

// A session bus of its own with the usual session policy but no service directory: nothing is
// started on demand, so no Secret Service and no accessibility bus appear on it unless a test
// starts one.
class PrivateSessionBus {
public:
    PrivateSessionBus() {
        const auto config = directory_.write("session.conf", R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
        daemon_.start("dbus-daemon", {"--nofork", "--print-address=1",
                                      "--config-file=" + QString::fromStdString(config.string())});
        if (daemon_.waitForStarted(5000)) {
            eventually(
                [&] {
                    daemon_.waitForReadyRead(20);
                    address_ += QString::fromUtf8(daemon_.readAllStandardOutput());
                    return address_.contains('\n');
                },
                10s);
        }
        address_ = address_.trimmed();
    }
    ~PrivateSessionBus() { stop(daemon_); }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    const QString& address() const { return address_; }
    // The environment of a program started on this bus.
    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", address_);
        return environment;
    }

private:
    TemporaryDirectory directory_;
    QProcess daemon_;
    QString address_;
};

// A program of the test's own, stopped by its pid with the test.
class Helper {
public:
    Helper(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment) {
        process_.setProgram(program);
        process_.setArguments(arguments);
        process_.setProcessEnvironment(environment);
        process_.start();
        process_.waitForStarted(5000);
    }
    ~Helper() {
        if (process_.state() != QProcess::NotRunning) {
            stop(process_);
        }
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;
    QProcess& process() { return process_; }

private:
    QProcess process_;
};

// Runs a program on the given environment; its exit status (-1 when it did not finish).
int runOn(const QProcessEnvironment& environment, const QString& program, const QStringList& arguments,
          const QByteArray& input = {}) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForStarted(5000)) {
        return -1;
    }
    process.write(input);
    process.waitForBytesWritten(5000);
    process.closeWriteChannel();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(3000);
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// A keyring daemon of the test's own on a private bus, its login collection holding the key and
// then locked (at once, or when the test says), and a prompter that never answers: reading the
// key asks for an unlock that never comes (as while the unlock dialog waits for a user who is away).
class LockedKeyring {
public:
    LockedKeyring(const PrivateSessionBus& bus, const std::string& service, const std::string& account,
                  const std::string& secret, bool lockedAtStart = true)
        : environment_(bus.environment()) {
        const QString home = QString::fromStdString(home_.path().string());
        std::filesystem::create_directories(home_.path() / "run");
        std::filesystem::permissions(home_.path() / "run", std::filesystem::perms::owner_all);
        environment_.insert("HOME", home);
        environment_.insert("XDG_DATA_HOME", home + "/data");
        environment_.insert("XDG_RUNTIME_DIR", home + "/run");
        prompter_ = std::make_unique<Helper>(QString(VELLICOR_BUILD_DIR) + "/bin/UnansweringBusService",
                                             QStringList{"org.gnome.keyring.SystemPrompter"}, environment_);
        if (!waitForOutputLine(prompter_->process(), "ready", 10s)) {
            return;
        }
        daemon_ = std::make_unique<Helper>("gnome-keyring-daemon",
                                           QStringList{"--foreground", "--unlock", "--components=secrets"},
                                           environment_);
        daemon_->process().write("keyring-password");
        daemon_->process().waitForBytesWritten(5000);
        daemon_->process().closeWriteChannel();
        const bool owned = eventually(
            [&] {
                QProcess call;
                call.setProcessEnvironment(environment_);
                call.start("gdbus", {"call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                     "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                                     "org.freedesktop.secrets"});
                call.waitForFinished(5000);
                return call.readAllStandardOutput().contains("true");
            },
            10s);
        ready_ = owned &&
                 runOn(environment_, "secret-tool",
                       {"store", "--label=Vellicor " + QString::fromStdString(account), "service",
                        QString::fromStdString(service), "account", QString::fromStdString(account)},
                       QByteArray::fromStdString(secret)) == 0 &&
                 (!lockedAtStart || lock());
    }

    // What a screen locker or a locked password manager does.
    bool lock() {
        return runOn(environment_, "gdbus",
                     {"call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                      "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
                      "['/org/freedesktop/secrets/collection/login']"}) == 0;
    }

    bool ready() const { return ready_; }
    std::string diagnostics() {
        return daemon_ ? daemon_->process().readAllStandardError().toStdString()
                       : "the prompter did not start";
    }

private:
    TemporaryDirectory home_;
    QProcessEnvironment environment_;
    std::unique_ptr<Helper> prompter_;
    std::unique_ptr<Helper> daemon_;
    bool ready_ = false;
};

// A second X display of the test's own with a window manager but no tray and no accessibility
// bus; the test's own X clients (xdotool, the window lookup) use it while the object lives.
class DisplayWithoutTray {
public:
    explicit DisplayWithoutTray(const QString& screen = "1280x800x24") {
        server_.start("Xvfb", {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"});
        QByteArray number;
        eventually(
            [&] {
                server_.waitForReadyRead(20);
                number += server_.readAllStandardOutput();
                return number.contains('\n');
            },
            waitLimit); // a loaded machine's X server takes many seconds to come up
        if (number.trimmed().isEmpty()) {
            why_ = "Xvfb did not name its display: " + server_.readAllStandardError().toStdString();
            return;
        }
        name_ = ":" + QString::fromLatin1(number.trimmed());
        previous_ = qEnvironmentVariable("DISPLAY");
        qputenv("DISPLAY", name_.toLocal8Bit());
        // openbox without its Alt+Space binding, as on the virtual desktop.
        runProgram("sh",
                   {"-c", "sed '/<keybind key=\"A-space\">/,/<\\/keybind>/d' /etc/xdg/openbox/rc.xml > " +
                              QString::fromStdString((directory_.path() / "rc.xml").string())});
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", name_);
        environment.remove("DBUS_SESSION_BUS_ADDRESS");
        // The window manager is up once it names its check window on the root; one that ended
        // before that is started again, and what it said is kept for the failure.
        auto startWindowManager = [&] {
            windowManager_ = std::make_unique<Helper>(
                "openbox",
                QStringList{"--sm-disable", "--config-file",
                            QString::fromStdString((directory_.path() / "rc.xml").string())},
                environment);
        };
        startWindowManager();
        ready_ = eventually([&] {
            if (runProgram("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id")) {
                return true;
            }
            // QProcess learns of the end only while it waits or the event loop turns.
            if (QProcess& manager = windowManager_->process(); manager.waitForFinished(1)) {
                why_ += "openbox ended (status " + std::to_string(manager.exitCode()) +
                        "): " + manager.readAllStandardError().toStdString() + "\n";
                startWindowManager();
            }
            return false;
        });
        if (!ready_) {
            why_ += "openbox did not name its check window; its output: " +
                    windowManager_->process().readAllStandardError().toStdString();
        }
    }
    ~DisplayWithoutTray() {
        if (!name_.isEmpty()) {
            qputenv("DISPLAY", previous_.toLocal8Bit());
        }
        windowManager_.reset();
        stop(server_);
    }
    DisplayWithoutTray(const DisplayWithoutTray&) = delete;
    DisplayWithoutTray& operator=(const DisplayWithoutTray&) = delete;

    bool ready() const { return ready_; }
    // Why it is not ready.
    const std::string& diagnostics() const { return why_; }
    const QString& name() const { return name_; }

private:
    TemporaryDirectory directory_;
    QProcess server_;
    std::unique_ptr<Helper> windowManager_;
    QString name_;
    QString previous_;
    bool ready_ = false;
    std::string why_;
};

// The accessibility bus of the virtual desktop, as its launcher announced it on the root window.
QString desktopAccessibilityBus() {
    const QString property = runProgram("xprop", {"-root", "AT_SPI_BUS"});
    const auto match = QRegularExpression("\"([^\"]+)\"").match(property);
    return match.hasMatch() ? match.captured(1) : QString();
}

// The fixture: one user's installation, OpenAI chosen and the setup complete, its provider a
// loopback server that must never be asked (no key can be read).
class AgentFaultsDesktopTest : public ::testing::Test {
protected:
    AgentFaultsDesktopTest() : app(InstalledApplication::loopbackCatalog(server.url(""))) {
        server.setResponder([](const RecordedRequest&) { return LoopbackResponse::json(500, "{}"); });
        app.settings()->setString("ai_provider_current", "openai");
        app.settings()->setBool("did_complete_onboarding", true);
    }

    // The agent on a display without a tray, on a private session bus and with no accessibility
    // bus at all.
    void useDesktopWithoutTray(const DisplayWithoutTray& display, const PrivateSessionBus& bus) {
        app.setEnvironment("DISPLAY", display.name());
        app.setEnvironment("DBUS_SESSION_BUS_ADDRESS", bus.address());
        app.setEnvironment("AT_SPI_BUS_ADDRESS", "");
    }

    // The agent on the given session bus, on which a stand-in for the accessibility bus's
    // launcher leads to the desktop's own accessibility bus, where its windows are read.
    void startOnBus(const PrivateSessionBus& bus) {
        ASSERT_FALSE(bus.address().isEmpty()) << "no private session bus";
        accessibilityLauncher =
            std::make_unique<Helper>(QString(VELLICOR_BUILD_DIR) + "/bin/AccessibilityBusStandIn",
                                     QStringList{desktopAccessibilityBus()}, bus.environment());
        ASSERT_TRUE(waitForOutputLine(accessibilityLauncher->process(), "ready", 10s))
            << accessibilityLauncher->process().readAllStandardError().data();
        app.setEnvironment("DBUS_SESSION_BUS_ADDRESS", bus.address());
        const int emptyTrayWidth = trayPanel().width();
        ASSERT_TRUE(app.start()) << app.standardError();
        ASSERT_TRUE(eventually([&] { return trayPanel().width() >= emptyTrayWidth + 16; })) << "no tray icon";
        ASSERT_TRUE(app.waitForLogLine("Global shortcut Alt+Space for \"toggleVellicor\" is active."))
            << app.log();
    }

    // Alt+Space maps the panel at once, also while the store hangs.
    void openThePanel() {
        sendKeys("alt+space");
        ASSERT_TRUE(eventually([&] { return !viewableWindows(app.pid()).empty(); }, 5s)) << app.log();
        ASSERT_TRUE(app.waitForLogLine("focused")) << app.log();
        ASSERT_TRUE(holdsTheKeyboard()) << app.log();
    }

    // The agent asks for the focus, and the window manager gives the X input focus a moment later;
    // keys sent before then go to the window that still has it.
    bool holdsTheKeyboard() {
        return eventually([&] {
            return runProgram("xdotool", {"getwindowfocus", "getwindowpid"}).trimmed().toLongLong() ==
                   app.pid();
        });
    }

    // Return ends in the message that the secret store did not answer (not that no provider is
    // configured), the request is never sent, and Escape and SIGTERM still work.
    void returnSaysWhatIsMissingAndQuits() {
        Platform::AtspiAccessibility::prepareProcess();
        guiApplication();
        Platform::AtspiAccessibility accessibility(static_cast<std::int32_t>(getpid()));
        typeText("hello");
        sendKeys("Return");
        const auto pid = static_cast<std::int32_t>(app.pid());
        EXPECT_TRUE(eventually([&] { return showsText(accessibility, pid, secretStoreSilentMessage); }, 15s))
            << app.log() << testing::PrintToString(accessibleTexts(accessibility, pid));
        EXPECT_TRUE(server.requests().empty());
        sendKeys("Escape");
        EXPECT_TRUE(eventually([&] { return viewableWindows(app.pid()).empty(); })) << app.log();
        EXPECT_EQ(app.terminate(), 0) << app.standardError();
        EXPECT_NE(app.log().find("[INFO] Vellicor quit."), std::string::npos) << app.log();
    }

    LoopbackServer server;
    InstalledApplication app;
    std::unique_ptr<Helper> accessibilityLauncher;
};

// A Secret Service that takes every call and never answers (a keyring daemon stuck behind a
// prompt or deadlocked): nothing waits for it on the GUI thread, and Return is answered within
// the store's patience.
TEST_F(AgentFaultsDesktopTest, WithASecretServiceThatNeverAnswersReturnSaysTheStoreDidNotAnswer) {
    PrivateSessionBus bus;
    Helper store(QString(VELLICOR_BUILD_DIR) + "/bin/UnansweringBusService", {"org.freedesktop.secrets"},
                 bus.environment());
    ASSERT_TRUE(waitForOutputLine(store.process(), "ready", 10s))
        << store.process().readAllStandardError().data();

    startOnBus(bus);
    ASSERT_TRUE(waitForOutputLine(store.process(), "calls 1", 10s)) << "the agent never asked the store";
    openThePanel();
    returnSaysWhatIsMissingAndQuits();
    EXPECT_NE(app.log().find("[ERROR] Keychain did not answer for service=com.vellicor.Vellicor account=" +
                             std::string(keyAccount) + " within 5000 ms; no value is known yet."),
              std::string::npos)
        << app.log();
}

// No Secret Service at all on the session bus, and none that could be started.
TEST_F(AgentFaultsDesktopTest, WithoutASecretServiceReturnSaysTheStoreDidNotAnswer) {
    PrivateSessionBus bus;
    startOnBus(bus);
    openThePanel();
    returnSaysWhatIsMissingAndQuits();
    EXPECT_NE(app.log().find("[ERROR] Keychain read failed for service=com.vellicor.Vellicor account="),
              std::string::npos)
        << app.log();
    EXPECT_NE(app.log().find("org.freedesktop.secrets"), std::string::npos) << app.log();
}

// The login keyring is locked and its unlock prompt never answers. The agent still opens the
// panel, Return still ends in the message, and the key (which is in the keyring) is neither used
// nor logged.
TEST_F(AgentFaultsDesktopTest, WithALockedKeyringReturnSaysTheStoreDidNotAnswerAndTheKeyStaysUnused) {
    PrivateSessionBus bus;
    const std::string key = "sk-locked-" + std::to_string(getpid());
    LockedKeyring keyring(bus, "com.vellicor.Vellicor", keyAccount, key);
    ASSERT_TRUE(keyring.ready()) << keyring.diagnostics();

    startOnBus(bus);
    openThePanel();
    returnSaysWhatIsMissingAndQuits();
    EXPECT_NE(app.log().find("[ERROR] Keychain did not answer for service=com.vellicor.Vellicor account=" +
                             std::string(keyAccount) + " within 5000 ms; no value is known yet."),
              std::string::npos)
        << app.log();
    EXPECT_EQ(app.log().find(key), std::string::npos);
}

// The key was read for one request, then the keyring locked and its unlock prompt waits: the
// next Return still sends with the key read before, the log says so (without the key), and no
// message sends the user to Settings.
TEST_F(AgentFaultsDesktopTest, AKeyReadBeforeTheKeyringLockedIsStillUsed) {
    PrivateSessionBus bus;
    const std::string key = "sk-then-locked-" + std::to_string(getpid());
    LockedKeyring keyring(bus, "com.vellicor.Vellicor", keyAccount, key, false);
    ASSERT_TRUE(keyring.ready()) << keyring.diagnostics();

    startOnBus(bus);
    openThePanel();
    Platform::AtspiAccessibility::prepareProcess();
    guiApplication();
    Platform::AtspiAccessibility accessibility(static_cast<std::int32_t>(getpid()));
    const auto pid = static_cast<std::int32_t>(app.pid());
    typeText("hello");
    sendKeys("Return");
    ASSERT_TRUE(eventually([&] { return server.requests().size() == 1; }, 15s)) << app.log();
    ASSERT_TRUE(eventually([&] { return app.log().find("Request failed") != std::string::npos; }, 15s))
        << app.log();

    ASSERT_TRUE(keyring.lock());
    sendKeys("Return");
    ASSERT_TRUE(eventually([&] { return server.requests().size() == 2; }, 15s)) << app.log();
    EXPECT_EQ(server.requests().at(1).header("Authorization"), "Bearer " + key);
    EXPECT_NE(app.log().find("[ERROR] Keychain did not answer for service=com.vellicor.Vellicor account=" +
                             std::string(keyAccount) + " within 5000 ms; the last value known stays in use."),
              std::string::npos)
        << app.log();
    EXPECT_FALSE(showsText(accessibility, pid, "Configure any AI provider in Settings"));
    EXPECT_FALSE(showsText(accessibility, pid, secretStoreSilentMessage));
    sendKeys("Escape");
    EXPECT_TRUE(eventually([&] { return viewableWindows(app.pid()).empty(); })) << app.log();
    EXPECT_EQ(app.terminate(), 0) << app.standardError();
    EXPECT_EQ(app.log().find(key), std::string::npos);
}

// A desktop without a tray and without any accessibility bus, and no Secret Service: the agent
// runs and says so, the setup window is there, Alt+Space opens the panel (the selection is read by
// the copy fallback, or nothing is shown), Escape closes it and the agent quits.
TEST_F(AgentFaultsDesktopTest, WithoutATrayOrAnAccessibilityBusTheAgentRunsOnItsShortcuts) {
    PrivateSessionBus bus;
    DisplayWithoutTray display;
    ASSERT_TRUE(display.ready()) << display.diagnostics();
    app.settings()->setBool("did_complete_onboarding", false);
    useDesktopWithoutTray(display, bus);

    ASSERT_TRUE(app.start()) << app.standardError();
    EXPECT_TRUE(
        app.waitForLogLine("No system tray is available; Vellicor is reached through its global shortcuts."))
        << app.log();
    EXPECT_TRUE(eventually([&] { return viewableWindow(app.pid(), "Vellicor Setup").has_value(); }))
        << "the setup window did not open";
    ASSERT_TRUE(app.waitForLogLine("Global shortcut Alt+Space for \"toggleVellicor\" is active."))
        << app.log();

    sendKeys("alt+space");
    ASSERT_TRUE(eventually([&] { return viewableWindows(app.pid()).size() == 2; }, 5s)) << app.log();
    ASSERT_TRUE(app.waitForLogLine("focused")) << app.log();
    EXPECT_TRUE(app.waitForLogLine("permission-missing")) << app.log();
    typeText("hello");
    sendKeys("Return");
    sendKeys("Escape");
    EXPECT_TRUE(eventually([&] { return viewableWindows(app.pid()).size() == 1; })) << app.log();
    EXPECT_EQ(app.terminate(), 0) << app.standardError();
    EXPECT_NE(app.log().find("[INFO] Vellicor quit."), std::string::npos) << app.log();
}

// A desktop without a tray where another program holds Alt+Space: once setup is done, launching
// Vellicor again (as its entry in the applications menu does) opens Settings, where the shortcut
// can be changed; a later launch brings it back after it was closed.
TEST_F(AgentFaultsDesktopTest, WithoutATrayALaterLaunchOpensSettings) {
    PrivateSessionBus bus;
    DisplayWithoutTray display;
    ASSERT_TRUE(display.ready()) << display.diagnostics();
    X11TestClient other;
    ASSERT_TRUE(other.connected());
    ScopedKeyGrab held(other, other.keycodeFor(keysymSpace), altMask);
    ASSERT_TRUE(held.held());
    useDesktopWithoutTray(display, bus);

    ASSERT_TRUE(app.start()) << app.standardError();
    ASSERT_TRUE(
        app.waitForLogLine("No system tray is available; Vellicor is reached through its global shortcuts."))
        << app.log();
    ASSERT_TRUE(
        app.waitForLogLine("[ERROR] Global shortcut Alt+Space for \"toggleVellicor\" is not available: "))
        << app.log();
    EXPECT_TRUE(viewableWindows(app.pid()).empty());
    for (int launch = 0; launch < 2; ++launch) {
        SCOPED_TRACE(launch);
        EXPECT_EQ(app.launchAgain(), 0);
        std::optional<DesktopWindow> settings;
        ASSERT_TRUE(eventually([&] {
            return (settings = viewableWindow(app.pid(), "Settings")).has_value();
        })) << app.log();
        runProgram("xdotool", {"windowactivate", "--sync", QString::number(settings->id)});
        sendKeys("Escape");
        EXPECT_TRUE(eventually([&] { return !viewableWindow(app.pid(), "Settings"); })) << app.log();
    }
    EXPECT_EQ(app.terminate(), 0) << app.standardError();
}

// Whether the process has ended (a zombie the test's QProcess has not reaped yet counts).
bool exited(std::int64_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    return !std::getline(stat, line) || line.substr(line.rfind(')') + 2, 1) == "Z";
}

// A desktop without a tray has no "Quit Vellicor" menu item: Ctrl+Q, the key that item shows,
// quits from Vellicor's own windows, the setup window and Settings, the same way the item does
// (the clipboard is handed on first).
TEST_F(AgentFaultsDesktopTest, WithoutATrayCtrlQQuitsFromTheSetupWindowAndFromSettings) {
    PrivateSessionBus bus;
    DisplayWithoutTray display;
    ASSERT_TRUE(display.ready()) << display.diagnostics();
    useDesktopWithoutTray(display, bus);
    struct Case {
        bool setupDone;
        const char* window; // what the launch by the user opens
    };
    for (const Case c : {Case{false, "Vellicor Setup"}, Case{true, "Settings"}}) {
        SCOPED_TRACE(c.window);
        app.settings()->setBool("did_complete_onboarding", c.setupDone);
        ASSERT_TRUE(app.start()) << app.standardError();
        std::optional<DesktopWindow> window;
        ASSERT_TRUE(eventually([&] { return (window = viewableWindow(app.pid(), c.window)).has_value(); }))
            << app.log();
        runProgram("xdotool", {"windowactivate", "--sync", QString::number(window->id)});
        ASSERT_TRUE(eventually([&] { return hasTheKeyboard(app.pid()); })) << app.log();
        sendKeys("ctrl+q");
        EXPECT_TRUE(eventually([&] { return exited(app.pid()); })) << "Ctrl+Q did not quit: " << app.log();
        EXPECT_EQ(app.terminate(), 0); // reaps it
        const std::string log = app.log();
        EXPECT_NE(log.find("[INFO] Quit requested with Ctrl+Q."), std::string::npos) << log;
        EXPECT_NE(log.find("Clipboard on quit: "), std::string::npos) << log;
        EXPECT_NE(log.find("[INFO] Vellicor quit."), std::string::npos) << log;
        EXPECT_EQ(log.find("Quit requested by signal"), std::string::npos) << log;
    }
}

// The start at login opens nothing, also when Vellicor runs already (where a launch by the user
// opens Settings on a desktop without a tray). An autostart entry an older version wrote, which
// started the program without saying it was the login's start, is brought up to date at start.
TEST_F(AgentFaultsDesktopTest, AStartAtLoginOpensNothingAndAnOlderAutostartEntryIsBroughtUpToDate) {
    PrivateSessionBus bus;
    DisplayWithoutTray display;
    ASSERT_TRUE(display.ready()) << display.diagnostics();
    useDesktopWithoutTray(display, bus);
    const QString program = QFileInfo(QString::fromStdString(app.executable().string())).canonicalFilePath();
    const QString entryPath = QString::fromStdString(app.autostartPath().string());
    QDir().mkpath(QFileInfo(entryPath).absolutePath());
    {
        QFile entry(entryPath);
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=Vellicor\nExec=" +
                    Platform::encodeExecArgument(program).toUtf8() + "\nX-GNOME-Autostart-enabled=true\n");
    }

    ASSERT_TRUE(app.start()) << app.standardError();
    ASSERT_TRUE(eventually([&] { return viewableWindow(app.pid(), "Settings").has_value(); })) << app.log();
    const auto exec = [&] {
        QFile entry(entryPath);
        return entry.open(QIODevice::ReadOnly)
                   ? Platform::decodeExecValue(Platform::readDesktopEntryGroup(entry.readAll()).value("Exec"))
                   : std::nullopt;
    };
    EXPECT_EQ(exec(), (QStringList{Platform::encodeExecArgument(program), "--autostart"}));
    EXPECT_TRUE(app.waitForLogLine("Brought the login item an older version wrote up to date.")) << app.log();
    std::optional<DesktopWindow> settings = viewableWindow(app.pid(), "Settings");
    ASSERT_TRUE(settings);
    runProgram("xdotool", {"windowactivate", "--sync", QString::number(settings->id)});
    sendKeys("Escape");
    ASSERT_TRUE(eventually([&] { return viewableWindows(app.pid()).empty(); })) << app.log();

    // The entry's own command line, as the session runs it at login.
    ASSERT_TRUE(exec().has_value());
    EXPECT_EQ(app.launchAgain(exec()->mid(1)), 0);
    EXPECT_TRUE(app.waitForLogLine("A start at login found Vellicor running; nothing is shown."))
        << app.log();
    EXPECT_FALSE(eventually([&] { return !viewableWindows(app.pid()).empty(); }, 2s))
        << "the start at login opened a window";
    EXPECT_EQ(app.logCount("Reopen requested by another launch."), 0u) << app.log();

    // A launch by the user still opens Settings.
    EXPECT_EQ(app.launchAgain(), 0);
    EXPECT_TRUE(eventually([&] { return viewableWindow(app.pid(), "Settings").has_value(); })) << app.log();
    EXPECT_EQ(app.terminate(), 0) << app.standardError();
}

// A screen of 1024 x 600: the setup window, frame included, stays on it whole.
TEST_F(AgentFaultsDesktopTest, OnASmallScreenTheSetupWindowFitsWhole) {
    PrivateSessionBus bus;
    DisplayWithoutTray display("1024x600x24");
    ASSERT_TRUE(display.ready()) << display.diagnostics();
    app.settings()->setBool("did_complete_onboarding", false);
    useDesktopWithoutTray(display, bus);

    ASSERT_TRUE(app.start()) << app.standardError();
    std::optional<DesktopWindow> setup;
    ASSERT_TRUE(eventually([&] { return (setup = viewableWindow(app.pid(), "Vellicor Setup")).has_value(); }))
        << app.log();
    // The window manager frames the window after it is mapped: the last word is the frame's.
    EXPECT_TRUE(eventually([&] {
        setup = viewableWindow(app.pid(), "Vellicor Setup");
        return setup && QRect(0, 0, 1024, 600).contains(setup->frame);
    })) << (setup ? setup->frame.y() + setup->frame.height() : -1);
    EXPECT_EQ(app.terminate(), 0) << app.standardError();
}

// Another program holds Alt+Space when the agent starts: the agent runs on, the log names the
// shortcut that does not work, and the saved commands' shortcuts still open the panel.
TEST_F(AgentFaultsDesktopTest, AToggleShortcutHeldAtStartIsLoggedAndTheCommandsStillWork) {
    X11TestClient other;
    ASSERT_TRUE(other.connected());
    const std::uint8_t space = other.keycodeFor(keysymSpace);
    ScopedKeyGrab held(other, space, altMask);
    ASSERT_TRUE(held.held());

    const int emptyTrayWidth = trayPanel().width();
    ASSERT_TRUE(app.start()) << app.standardError();
    EXPECT_TRUE(eventually([&] { return trayPanel().width() >= emptyTrayWidth + 16; })) << "no tray icon";
    EXPECT_TRUE(
        app.waitForLogLine("[ERROR] Global shortcut Alt+Space for \"toggleVellicor\" is not available: "))
        << app.log();
    ASSERT_TRUE(app.waitForLogLine("Global shortcut Ctrl+Alt+E for")) << app.log();

    sendKeys("ctrl+alt+e");
    EXPECT_TRUE(eventually([&] { return !viewableWindows(app.pid()).empty(); }, 5s)) << app.log();
    EXPECT_TRUE(app.waitForLogLine("Saved command shortcut triggered for 'eng'.")) << app.log();
    ASSERT_TRUE(holdsTheKeyboard()) << app.log();
    sendKeys("Escape");
    EXPECT_TRUE(eventually([&] { return viewableWindows(app.pid()).empty(); })) << app.log();
    EXPECT_EQ(app.terminate(), 0) << app.standardError();
}

} // namespace
