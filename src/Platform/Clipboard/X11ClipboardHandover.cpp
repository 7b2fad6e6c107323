/*
 * Hands this program's clipboard on before it goes away, on X11. The owner and manager checks ask
 * the server about selections over Qt's own xcb connection. The save request to the clipboard
 * manager goes out on that same connection, and Qt's event loop keeps turning while the manager
 * reads each format from Qt's clipboard. A native event filter picks the manager's answer out of
 * Qt's event stream. Without a manager, a keeper process gets the snapshot on stdin through an
 * anonymous memory file and reports on its stdout whether it took the clipboard.
 */
#include "Platform/Clipboard/X11ClipboardHandover.h"

#include "Platform/Clipboard/ClipboardKeeperData.h"
#include "Platform/Processes/FileDescriptor.h"
#include "Platform/Processes/HelperProgram.h"
#include "Platform/Windows/X11Properties.h"
#include "Platform/Windows/X11Reply.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QGuiApplication>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

// Handed to posix_spawn so the keeper runs with this process's environment.
extern char** environ;

namespace Platform {

namespace {

// Null when there is no QGuiApplication or when Qt does not run on X11, since nativeInterface
// gives no X11 interface then.
xcb_connection_t* qtConnection() {
    auto* application = qGuiApp;
    auto* x11 = application ? application->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// XCB_NONE when nobody owns the selection and also when the reply is missing, so a failed request
// reads as no owner.
xcb_window_t selectionOwner(xcb_connection_t* connection, const char* selection) {
    XcbReply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, internAtom(connection, selection)), nullptr));
    return reply ? reply->owner : XCB_NONE;
}

// Notes the manager's answer to our save request when Qt's connection reads it.
class SaveAnswerWatch final : public QAbstractNativeEventFilter {
public:
    explicit SaveAnswerWatch(xcb_window_t requestor) : requestor_(requestor) {}

    // Qt hands every xcb event it reads to this filter; returning true keeps Qt from handling the
    // matched SelectionNotify itself.
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks events delivered through SendEvent, which is how a selection owner
        // answers, so it is masked off before comparing.
        if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) {
            return false;
        }
        const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
        if (notify->requestor != requestor_) {
            return false;
        }
        answered = true;
        // A property of None is the manager's refusal; any other property means it saved the
        // targets.
        saved = notify->property != XCB_ATOM_NONE;
        return true;
    }

    bool answered = false;
    bool saved = false;

private:
    xcb_window_t requestor_;
};

// Writes until every byte is out, retrying a write cut short by a signal; any other error, or a
// write of zero bytes, gives false.
bool writeAll(int fd, const ClipboardBytes& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// The keeper's first line, or empty when it closed the pipe or said nothing in time.
std::string readStatusLine(int fd, std::chrono::milliseconds timeout) {
    // One deadline covers all partial reads, so a keeper that writes a byte at a time still gets
    // only the one timeout in total.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return {};
        }
        pollfd watched{fd, POLLIN, 0};
        const int ready = poll(&watched, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return {};
        }
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // End of file or a read error stops the loop, and the text read so far is returned, which
        // is empty if nothing came.
        if (n <= 0) {
            break;
        }
        line.append(buffer, static_cast<std::size_t>(n));
    }
    // Text after the first newline is dropped, e.g. "ready\nmore" gives "ready"; without a newline
    // the whole text is returned.
    return line.substr(0, line.find('\n'));
}

} // namespace

// The keeper is found by helperProgram from clipboardKeeperExecutableName.
X11ClipboardHandoverDesktop::X11ClipboardHandoverDesktop(Clipboard& clipboard)
    : X11ClipboardHandoverDesktop(clipboard, helperProgram(clipboardKeeperExecutableName)) {}

X11ClipboardHandoverDesktop::X11ClipboardHandoverDesktop(Clipboard& clipboard,
                                                         std::filesystem::path keeperExecutable)
    : clipboard_(clipboard), keeperExecutable_(std::move(keeperExecutable)) {}

// Qt's belief alone is not enough (a claim the server ignored leaves Qt believing it owns the
// clipboard): the owner's window must also be one of this connection's.
bool X11ClipboardHandoverDesktop::ownsClipboard() {
    xcb_connection_t* connection = qtConnection();
    if (connection == nullptr || !QGuiApplication::clipboard()->ownsClipboard()) {
        return false;
    }
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const xcb_window_t owner = selectionOwner(connection, "CLIPBOARD");
    // Example: with base 0x04000000 and mask 0x001FFFFF, owner 0x04000012 masks to 0x04000000 and
    // is ours; an owner from another client masks to a different base.
    return owner != XCB_NONE && (owner & ~setup->resource_id_mask) == setup->resource_id_base;
}

bool X11ClipboardHandoverDesktop::clipboardManagerRuns() {
    xcb_connection_t* connection = qtConnection();
    // A running clipboard manager shows itself as the owner of CLIPBOARD_MANAGER.
    return connection != nullptr && selectionOwner(connection, "CLIPBOARD_MANAGER") != XCB_NONE;
}

bool X11ClipboardHandoverDesktop::saveToClipboardManager(std::chrono::milliseconds timeout,
                                                         std::string& failure) {
    xcb_connection_t* connection = qtConnection();
    if (connection == nullptr) {
        failure = "no X connection";
        return false;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    // A 1×1 input-only window under the root exists only as the requestor of the conversion, and
    // it is destroyed once the wait ends.
    const xcb_window_t requestor = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, requestor, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    // The property names no list of targets: the manager saves them all.
    xcb_convert_selection(connection, requestor, internAtom(connection, "CLIPBOARD_MANAGER"),
                          internAtom(connection, "SAVE_TARGETS"),
                          internAtom(connection, "_VELLICOR_SAVE_TARGETS"), XCB_CURRENT_TIME);
    // Flushed so the request reaches the server before the wait starts.
    xcb_flush(connection);

    // The filter is installed before any event is processed, so the answer cannot slip past; it
    // lives on the stack and must be removed before returning.
    SaveAnswerWatch watch(requestor);
    qGuiApp->installNativeEventFilter(&watch);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto nextOwnerCheck = std::chrono::steady_clock::now();
    // The manager reads every format from us meanwhile: Qt's clipboard answers while events turn.
    while (!watch.answered) {
        // User input stays queued so that nothing the user does runs in the middle of the
        // handover.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        const auto now = std::chrono::steady_clock::now();
        // Checked again after the events so an answer that came in the last round is not reported
        // as a timeout.
        if (watch.answered) {
            break;
        }
        if (now >= deadline) {
            failure = "no answer within " + std::to_string(timeout.count()) + " ms";
            break;
        }
        // Each owner check is a round trip, so it runs at most every 100 ms.
        if (now >= nextOwnerCheck) {
            if (selectionOwner(connection, "CLIPBOARD_MANAGER") == XCB_NONE) {
                failure = "it went away";
                break;
            }
            nextOwnerCheck = now + std::chrono::milliseconds(100);
        }
        // The short sleep keeps the loop from spinning at full speed between events.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    qGuiApp->removeNativeEventFilter(&watch);
    xcb_destroy_window(connection, requestor);
    xcb_flush(connection);
    // A timeout or a vanished manager keeps the failure set in the loop; only an answer with no
    // property is a refusal.
    if (watch.answered && !watch.saved) {
        failure = "it refused";
    }
    return watch.answered && watch.saved;
}

ClipboardSnapshot X11ClipboardHandoverDesktop::ownSnapshot() {
    return clipboard_.snapshot();
}

ClipboardHandoverDesktop::KeeperStart
X11ClipboardHandoverDesktop::startKeeper(const ClipboardSnapshot::Item& formats) {
    // MFD_CLOEXEC keeps the memory file out of other children; the dup2 onto stdin yields a
    // descriptor without that flag, so the keeper still inherits it.
    FileDescriptor snapshot(memfd_create("vellicor-clipboard", MFD_CLOEXEC));
    if (snapshot.get() < 0 || !writeAll(snapshot.get(), encodeKeeperSnapshot(formats)) ||
        lseek(snapshot.get(), 0, SEEK_SET) != 0) {
        return {0, "could not hold the snapshot in memory"};
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return {0, "no pipe"};
    }
    FileDescriptor statusRead(ends[0]);
    FileDescriptor statusWrite(ends[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, snapshot.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, statusWrite.get(), STDOUT_FILENO);
    // The keeper's stderr is discarded; only stdout, the status pipe, is read.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session, so the terminal or the session leader that ends this process leaves it
    // alone; and none of this process's signal handling.
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // Exec keeps signals that this process ignores ignored, so these are reset to their default
    // actions in the keeper.
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD}) {
        sigaddset(&defaults, signalNumber);
    }
    // An empty mask leaves the keeper with no blocked signals.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const std::string program = keeperExecutable_.string();
    char* arguments[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    // posix_spawn returns its error number rather than setting errno, hence strerror(spawned).
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        return {0, "cannot run " + program + ": " + std::strerror(spawned)};
    }
    // Only the keeper should hold the write end, so that its exit ends the status read at once
    // rather than at the timeout.
    statusWrite.reset();

    // "ready" means the keeper took the clipboard; any other line, or none, is a failure.
    const std::string status = readStatusLine(statusRead.get(), keeperStartTimeout);
    if (status == "ready") {
        // Let Qt see that it lost the clipboard, so it does not try to hand it over again itself.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
        while (QGuiApplication::clipboard()->ownsClipboard() && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return {pid, ""};
    }
    // A keeper that did not report ready is killed and reaped so that it neither holds the
    // clipboard nor stays a zombie.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    if (status.starts_with("error: ")) {
        // The 7-character prefix is dropped, e.g. "error: no display" gives "no display".
        return {0, status.substr(7)};
    }
    return {0, "it did not answer"};
}

} // namespace Platform
