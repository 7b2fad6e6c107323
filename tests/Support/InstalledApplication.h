#pragma once

#include "Support/TestEnvironment.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Platform {
class UserDefaults;
}

namespace TestSupport {

// The built application as a user would have it: the binaries copied into a fresh prefix beside
// their own data directory (bin/vellicor, lib/vellicor/vellicor-clipboard-keeper,
// lib/vellicor/vellicor-https, share/vellicor/model-catalog.json, the layout of an install) and
// run by a user with a fresh home. The product has no switch for tests: the catalog simply is
// the one of that install. Needs the virtual desktop.
class InstalledApplication {
public:
    // catalogJSON becomes the installed catalog.
    explicit InstalledApplication(const std::string& catalogJSON);
    ~InstalledApplication(); // kills a launch still running
    InstalledApplication(const InstalledApplication&) = delete;
    InstalledApplication& operator=(const InstalledApplication&) = delete;

    // The shipped catalog with every provider's endpoint on the loopback server
    // (baseURL + "/" + provider id; "openai" at baseURL + "/v1/chat/completions").
    static std::string loopbackCatalog(const std::string& baseURL);

    std::filesystem::path executable() const;
    std::filesystem::path home() const;
    std::filesystem::path logPath() const;       // $XDG_STATE_HOME/Vellicor/dev.log
    std::filesystem::path autostartPath() const; // $XDG_CONFIG_HOME/autostart/com.vellicor.Vellicor.desktop
    // The user's settings file, as the application reads it.
    std::shared_ptr<Platform::UserDefaults> settings() const;
    QProcessEnvironment environment() const;
    // Changes the environment of the launches that follow (a display, a session bus); an empty
    // value removes the variable.
    void setEnvironment(const QString& name, const QString& value);

    // Starts the application and waits until it is up (its log says it launched and its tray
    // icon had time to appear); false when it did not get there.
    bool start(std::chrono::milliseconds timeout = waitLimit);
    std::int64_t pid() const;
    bool isRunning() const;
    // Another launch of the same installation; its exit status, or none when it hung.
    std::optional<int> launchAgain(std::chrono::milliseconds timeout = waitLimit);
    // The same with arguments (the autostart entry's "--autostart").
    std::optional<int> launchAgain(const QStringList& arguments,
                                   std::chrono::milliseconds timeout = waitLimit);
    // SIGTERM, then waits; the exit status, or none when it hung (it is killed then).
    std::optional<int> terminate(std::chrono::milliseconds timeout = waitLimit);
    // What the application wrote to standard error so far.
    std::string standardError();

    std::string log() const;
    // How often the fragment occurs in the log so far.
    std::size_t logCount(const std::string& fragment) const;
    bool waitForLogLine(const std::string& fragment, std::chrono::milliseconds timeout = waitLimit) const;
    // Resident memory, in kilobytes.
    std::optional<std::int64_t> residentKilobytes() const;

private:
    TemporaryDirectory prefix_;
    TemporaryDirectory home_;
    std::unique_ptr<QProcess> process_;
    std::map<QString, QString> environmentChanges_;
};

// A viewable top-level window of the desktop.
struct DesktopWindow {
    std::uint32_t id = 0; // the client window
    QString title;
    QRect frame; // on the screen, with the window manager's decoration
};

// The viewable client windows of a process, found through the window manager's frames.
std::vector<DesktopWindow> viewableWindows(std::int64_t pid);
std::optional<DesktopWindow> viewableWindow(std::int64_t pid, const QString& title);

// Runs a program and answers its standard output.
QString runProgram(const QString& program, const QStringList& arguments);
// Keys through xdotool ("alt+space", "Return"), or text typed at a person's pace.
void sendKeys(const QString& keys);
void typeText(const QString& text);
// Whether keys sent now reach the process: the window manager's active window is its, and so is
// the X input focus, which follows a moment later.
bool hasTheKeyboard(std::int64_t pid);
// What the desktop's PRIMARY selection holds, as xclip reads it.
std::string primarySelection();

// The geometry of trayer's panel, which grows by an icon's width when one is embedded.
QRect trayPanel();

// What a user does in a terminal: secret-tool reads the secret from its input. Answers
// secret-tool's error output, empty on success.
std::string storeWithSecretTool(const std::string& service, const std::string& account,
                                const std::string& secret);
// secret-tool clear: removes the item. Answers its error output, empty on success.
std::string clearWithSecretTool(const std::string& service, const std::string& account);

// The clipboard's bytes in one format, as another program pasting it would get them
// ("<no answer>", "<refused>" when it cannot), and those of several formats.
QByteArray clipboardBytes(const QString& format);
std::map<QString, QByteArray> clipboardContents(const std::vector<QString>& formats);
// The same, read from a thread of its own while this thread's event loop turns: this process may
// be the owner that has to answer. The user's input events wait meanwhile. Needs the
// QApplication, on this thread.
std::map<QString, QByteArray> clipboardContentsServedHere(const std::vector<QString>& formats);

} // namespace TestSupport
