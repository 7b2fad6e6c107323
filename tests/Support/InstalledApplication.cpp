/*
 * Builds a private install of the application: a prefix holding the executable, two helper
 * programs and a model catalog, and a home folder whose XDG folders the child's environment points
 * at. start launches the copy under QProcess and counts it as up once its log file in that home
 * holds a matching line. The log-based waits poll that file. The free functions look at the X
 * desktop: WindowLookup finds a pid's windows over xcb, while the others run xdotool, xclip or
 * secret-tool and read their output. clipboardContentsServedHere reads the clipboard from a thread
 * while this thread turns Qt's event loop.
 */
#include "Support/InstalledApplication.h"

#include "Platform/Defaults/SettingsFileUserDefaults.h"
#include "Support/GuiApplication.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMap>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <thread>
#include <xcb/xcb.h>

namespace TestSupport {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// xcb replies are allocated with malloc and must be released with free; Reply owns each one so
// that early returns cannot leak it.
struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <class T> using Reply = std::unique_ptr<T, FreeDeleter>;

// Sleeps 10 ms between checks without turning any event loop. The condition is checked once more
// at the deadline, so a success at the last moment still counts.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A short-lived X connection for looking at the desktop's windows.
class WindowLookup {
public:
    // A null display name means xcb uses $DISPLAY. On a failed connection root_ stays 0 and
    // viewable() finds nothing. The screen number from the connection selects which root is used.
    WindowLookup() {
        int screen = 0;
        connection_ = xcb_connect(nullptr, &screen);
        if (xcb_connection_has_error(connection_)) {
            return;
        }
        auto iterator = xcb_setup_roots_iterator(xcb_get_setup(connection_));
        for (int index = 0; index < screen && iterator.rem > 0; ++index) {
            xcb_screen_next(&iterator);
        }
        root_ = iterator.data->root;
        // Atoms are interned once per lookup; an intern that fails leaves XCB_ATOM_NONE.
        pidAtom_ = atom("_NET_WM_PID");
        stateAtom_ = atom("WM_STATE");
        nameAtom_ = atom("_NET_WM_NAME");
        utf8Atom_ = atom("UTF8_STRING");
    }
    ~WindowLookup() { xcb_disconnect(connection_); }

    // The search starts at each direct child of the root, and matches are kept in the stacking
    // order that query_tree reports.
    std::vector<DesktopWindow> viewable(std::int64_t pid) {
        std::vector<DesktopWindow> found;
        if (root_ != 0) {
            for (xcb_window_t topLevel : children(root_)) {
                collect(topLevel, topLevel, pid, 0, found);
            }
        }
        return found;
    }

private:
    xcb_atom_t atom(const char* name) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr));
        // only_if_exists is 0, so an atom that does not exist yet is created rather than answered
        // as NONE.
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    std::vector<xcb_window_t> children(xcb_window_t window) {
        Reply<xcb_query_tree_reply_t> reply(
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
        if (!reply) {
            return {};
        }
        const xcb_window_t* first = xcb_query_tree_children(reply.get());
        return {first, first + xcb_query_tree_children_length(reply.get())};
    }

    Reply<xcb_get_property_reply_t> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
        // Reads at most 1024 four-byte units from offset 0, so any longer value is cut off.
        return Reply<xcb_get_property_reply_t>(xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, name, type, 0, 1024), nullptr));
    }

    void collect(xcb_window_t window, xcb_window_t topLevel, std::int64_t pid, int depth,
                 std::vector<DesktopWindow>& found) {
        auto pidReply = property(window, pidAtom_, XCB_ATOM_CARDINAL);
        auto stateReply = property(window, stateAtom_, XCB_GET_PROPERTY_TYPE_ANY);
        // Only a window with WM_STATE counts, and only when its pid property is exactly one 4-byte
        // CARDINAL. A window manager may wrap clients in frames, so the search goes up to three
        // levels below each top-level window. Example: a frame at depth 0 whose client sits at
        // depth 1 is found, and its size and position are taken from the frame.
        const bool managed = stateReply && xcb_get_property_value_length(stateReply.get()) > 0;
        if (managed && pidReply && xcb_get_property_value_length(pidReply.get()) == 4 &&
            *static_cast<const std::uint32_t*>(xcb_get_property_value(pidReply.get())) == pid) {
            Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
                connection_, xcb_get_window_attributes(connection_, window), nullptr));
            // A matching window that is unmapped or unviewable is left out. Either way the search
            // stops at the first match on a branch and does not look at that window's children.
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
                found.push_back(DesktopWindow{window, title(window), geometry(topLevel)});
            }
            return;
        }
        if (depth < 3) {
            for (xcb_window_t child : children(window)) {
                collect(child, topLevel, pid, depth + 1, found);
            }
        }
    }

    // The UTF-8 _NET_WM_NAME is tried first. WM_NAME is the fallback when that property is absent
    // or empty.
    QString title(xcb_window_t window) {
        auto reply = property(window, nameAtom_, utf8Atom_);
        if (!reply || xcb_get_property_value_length(reply.get()) == 0) {
            reply = property(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
        }
        if (!reply) {
            return {};
        }
        return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                 xcb_get_property_value_length(reply.get()));
    }

    // The position comes from get_geometry, which is relative to the parent; for a top-level
    // window that parent is the root.
    QRect geometry(xcb_window_t window) {
        Reply<xcb_get_geometry_reply_t> reply(
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
        return reply ? QRect(reply->x, reply->y, reply->width, reply->height) : QRect();
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t pidAtom_ = XCB_ATOM_NONE;
    xcb_atom_t stateAtom_ = XCB_ATOM_NONE;
    xcb_atom_t nameAtom_ = XCB_ATOM_NONE;
    xcb_atom_t utf8Atom_ = XCB_ATOM_NONE;
};

} // namespace

// std::filesystem::copy_file throws if a source is missing or a target already exists, so a failed
// install shows up as an exception from the constructor.
InstalledApplication::InstalledApplication(const std::string& catalogJSON) {
    fs::create_directories(prefix_.path() / "bin");
    fs::create_directories(prefix_.path() / "lib/vellicor");
    fs::copy_file(fs::path(VELLICOR_BUILD_DIR) / "bin" / "vellicor", executable());
    for (const char* helper : {"vellicor-clipboard-keeper", "vellicor-https"}) {
        fs::copy_file(fs::path(VELLICOR_BUILD_DIR) / "lib/vellicor" / helper,
                      prefix_.path() / "lib/vellicor" / helper);
    }
    prefix_.write("share/vellicor/model-catalog.json", catalogJSON);
    for (const char* folder : {".config", ".local/state", ".local/share", ".cache"}) {
        fs::create_directories(home_.path() / folder);
    }
    // XDG_RUNTIME_DIR points here, and the XDG base directory rules ask for a folder only its
    // owner may use, hence mode 0700.
    fs::create_directories(home_.path() / "run");
    ::chmod((home_.path() / "run").c_str(), 0700);
}

// A child that is still running gets SIGKILL, not a graceful stop, and is then waited for for up
// to five seconds.
InstalledApplication::~InstalledApplication() {
    if (process_ && process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(5000);
    }
}

std::string InstalledApplication::loopbackCatalog(const std::string& baseURL) {
    auto catalog = nlohmann::json::parse(readFile(shippedCatalogPath()));
    for (auto& provider : catalog.at("providers")) {
        const std::string id = provider.at("id").get<std::string>();
        provider["endpoint"] = id == "openai" ? baseURL + "/v1/chat/completions" : baseURL + "/" + id;
    }
    return catalog.dump(2);
}

fs::path InstalledApplication::executable() const {
    return prefix_.path() / "bin" / "vellicor";
}

fs::path InstalledApplication::home() const {
    return home_.path();
}

fs::path InstalledApplication::logPath() const {
    return home_.path() / ".local/state/Vellicor/dev.log";
}

fs::path InstalledApplication::autostartPath() const {
    return home_.path() / ".config/autostart/com.vellicor.Vellicor.desktop";
}

// Each call makes a new object over the settings file inside the home's .config, which is the
// folder XDG_CONFIG_HOME names for the child.
std::shared_ptr<Platform::UserDefaults> InstalledApplication::settings() const {
    return std::make_shared<Platform::SettingsFileUserDefaults>(
        QString::fromStdString((home_.path() / ".config/Vellicor/Vellicor.conf").string()));
}

// The system environment is copied and its XDG folders are moved into the home. The three Qt
// variables are dropped so the child does not inherit this process's platform, scale or
// accessibility settings. Changes from setEnvironment are applied last, and an empty value removes
// the variable, including one from the system.
QProcessEnvironment InstalledApplication::environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString home = QString::fromStdString(home_.path().string());
    environment.insert("HOME", home);
    environment.insert("XDG_CONFIG_HOME", home + "/.config");
    environment.insert("XDG_STATE_HOME", home + "/.local/state");
    environment.insert("XDG_DATA_HOME", home + "/.local/share");
    environment.insert("XDG_CACHE_HOME", home + "/.cache");
    environment.insert("XDG_RUNTIME_DIR", home + "/run");
    for (const char* name : {"QT_QPA_PLATFORM", "QT_SCALE_FACTOR", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON"}) {
        environment.remove(name);
    }
    for (const auto& [name, value] : environmentChanges_) {
        if (value.isEmpty()) {
            environment.remove(name);
        } else {
            environment.insert(name, value);
        }
    }
    return environment;
}

// A change is only recorded here and takes effect at the next start or launchAgain.
void InstalledApplication::setEnvironment(const QString& name, const QString& value) {
    environmentChanges_[name] = value;
}

// Each call replaces process_ with a new QProcess.
bool InstalledApplication::start(std::chrono::milliseconds timeout) {
    process_ = std::make_unique<QProcess>();
    process_->setProgram(QString::fromStdString(executable().string()));
    process_->setProcessEnvironment(environment());
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    process_->start();
    if (!process_->waitForStarted(5000)) {
        return false;
    }
    // The child counts as started only once its log has a line containing "Vellicor " and it is
    // still running, so a child that logs and then exits fails.
    return waitForLogLine("Vellicor ", timeout) && isRunning();
}

std::int64_t InstalledApplication::pid() const {
    // Answers 0 before the first start; QProcess also reports 0 once its process has ended.
    return process_ ? process_->processId() : 0;
}

bool InstalledApplication::isRunning() const {
    return process_ && process_->state() == QProcess::Running;
}

std::optional<int> InstalledApplication::launchAgain(std::chrono::milliseconds timeout) {
    return launchAgain(QStringList(), timeout);
}

// A second instance uses the same environment, and therefore the same home. It answers its exit
// code, or none when it crashed or outlived the timeout, in which case it is killed.
std::optional<int> InstalledApplication::launchAgain(const QStringList& arguments,
                                                     std::chrono::milliseconds timeout) {
    QProcess second;
    second.setProgram(QString::fromStdString(executable().string()));
    second.setArguments(arguments);
    second.setProcessEnvironment(environment());
    second.start();
    if (!second.waitForFinished(static_cast<int>(timeout.count()))) {
        second.kill();
        second.waitForFinished(5000);
        return std::nullopt;
    }
    return second.exitStatus() == QProcess::NormalExit ? std::optional<int>(second.exitCode()) : std::nullopt;
}

// Sends SIGTERM so the child can shut down by itself. The answer is none when nothing runs, when
// the child crashed, or when it outlived the timeout and was killed.
std::optional<int> InstalledApplication::terminate(std::chrono::milliseconds timeout) {
    if (!isRunning()) {
        return std::nullopt;
    }
    ::kill(static_cast<pid_t>(process_->processId()), SIGTERM);
    if (!process_->waitForFinished(static_cast<int>(timeout.count()))) {
        process_->kill();
        process_->waitForFinished(5000);
        return std::nullopt;
    }
    return process_->exitStatus() == QProcess::NormalExit ? std::optional<int>(process_->exitCode())
                                                          : std::nullopt;
}

// readAllStandardError consumes what is buffered, so a second call answers only newer output.
std::string InstalledApplication::standardError() {
    return process_ ? process_->readAllStandardError().toStdString() : std::string();
}

std::string InstalledApplication::log() const {
    std::error_code error;
    return fs::exists(logPath(), error) ? readFile(logPath()) : std::string();
}

// The search resumes one character after each hit, so overlapping hits are counted: "aa" in "aaa"
// counts 2.
std::size_t InstalledApplication::logCount(const std::string& fragment) const {
    const std::string text = log();
    std::size_t count = 0;
    for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) {
        ++count;
    }
    return count;
}

bool InstalledApplication::waitForLogLine(const std::string& fragment,
                                          std::chrono::milliseconds timeout) const {
    // The whole log file is read again on every 10 ms poll.
    return waitFor([&] { return log().find(fragment) != std::string::npos; }, timeout);
}

// A line such as "VmRSS:   12345 kB" gives 12345, because stoll skips the spaces and stops at "
// kB". An unreadable file or a missing line answers none.
std::optional<std::int64_t> InstalledApplication::residentKilobytes() const {
    std::ifstream status("/proc/" + std::to_string(pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stoll(line.substr(6));
        }
    }
    return std::nullopt;
}

// Each call opens and closes its own X connection.
std::vector<DesktopWindow> viewableWindows(std::int64_t pid) {
    return WindowLookup().viewable(pid);
}

// The first window whose title matches exactly is returned.
std::optional<DesktopWindow> viewableWindow(std::int64_t pid, const QString& title) {
    for (const DesktopWindow& window : viewableWindows(pid)) {
        if (window.title == title) {
            return window;
        }
    }
    return std::nullopt;
}

// Waits up to ten seconds and answers whatever was printed, whatever the exit status. A program
// that cannot start answers an empty string.
QString runProgram(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// --clearmodifiers lifts any modifier keys that are held while the keys are sent.
void sendKeys(const QString& keys) {
    runProgram("xdotool", {"key", "--clearmodifiers", keys});
}

// 40 ms between characters.
void typeText(const QString& text) {
    runProgram("xdotool", {"type", "--delay", "40", text});
}

// Both the active window and the focused window must belong to pid. A query with no window
// converts to 0, which never equals a real pid.
bool hasTheKeyboard(std::int64_t pid) {
    const auto pidOf = [](const QString& window) {
        return runProgram("xdotool", {window, "getwindowpid"}).trimmed().toLongLong();
    };
    return pidOf("getactivewindow") == pid && pidOf("getwindowfocus") == pid;
}

std::string primarySelection() {
    return runProgram("xclip", {"-selection", "primary", "-o"}).toStdString();
}

// Takes the first visible window of class trayer and parses the "KEY=value" lines of --shell; for
// example "X=10" stores 10 under "X". A missing key reads as 0.
QRect trayPanel() {
    const QString window =
        runProgram("xdotool", {"search", "--onlyvisible", "--class", "trayer"}).split('\n').value(0);
    QMap<QString, int> values;
    for (const QString& line : runProgram("xdotool", {"getwindowgeometry", "--shell", window}).split('\n')) {
        values.insert(line.section('=', 0, 0), line.section('=', 1).toInt());
    }
    return {values.value("X"), values.value("Y"), values.value("WIDTH"), values.value("HEIGHT")};
}

// The secret is written to secret-tool's standard input rather than its arguments. An empty answer
// means success; otherwise it is the reason.
std::string storeWithSecretTool(const std::string& service, const std::string& account,
                                const std::string& secret) {
    QProcess store;
    store.start("secret-tool", {"store", QString::fromStdString("--label=Vellicor " + account), "service",
                                QString::fromStdString(service), "account", QString::fromStdString(account)});
    if (!store.waitForStarted(5000)) {
        return "secret-tool did not start";
    }
    store.write(QByteArray::fromStdString(secret));
    store.closeWriteChannel();
    if (!store.waitForFinished(10000) || store.exitCode() != 0) {
        return "secret-tool failed: " + store.readAllStandardError().toStdString();
    }
    return {};
}

// An empty answer means the items were cleared; a failure answers with secret-tool's standard
// error.
std::string clearWithSecretTool(const std::string& service, const std::string& account) {
    QProcess clear;
    clear.start("secret-tool", {"clear", "service", QString::fromStdString(service), "account",
                                QString::fromStdString(account)});
    if (!clear.waitForFinished(10000) || clear.exitStatus() != QProcess::NormalExit ||
        clear.exitCode() != 0) {
        return "secret-tool clear failed: " + clear.readAllStandardError().toStdString();
    }
    return {};
}

// Answers the text "<no answer>" or "<refused>" in place of the bytes, so a test's comparison
// failure shows why nothing was read.
QByteArray clipboardBytes(const QString& format) {
    QProcess xclip;
    xclip.start("xclip", {"-selection", "clipboard", "-t", format, "-o"});
    if (!xclip.waitForFinished(5000)) {
        xclip.kill();
        xclip.waitForFinished(1000);
        return "<no answer>";
    }
    return xclip.exitCode() == 0 ? xclip.readAllStandardOutput() : QByteArray("<refused>");
}

// Runs one xclip per format, one after another; a format listed twice keeps only its last reading.
std::map<QString, QByteArray> clipboardContents(const std::vector<QString>& formats) {
    std::map<QString, QByteArray> contents;
    for (const QString& format : formats) {
        contents[format] = clipboardBytes(format);
    }
    return contents;
}

// When this process owns the clipboard, xclip's request is answered only while this thread turns
// its event loop; asking from this thread directly would wait out each five-second limit. contents
// is written only by the reader thread and is read here after join().
std::map<QString, QByteArray> clipboardContentsServedHere(const std::vector<QString>& formats) {
    std::map<QString, QByteArray> contents;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        contents = clipboardContents(formats);
        done = true;
    });
    // Each xclip is killed after its five seconds, so the reader always ends.
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        std::this_thread::sleep_for(1ms);
    }
    reader.join();
    return contents;
}

} // namespace TestSupport
