// Keeps serving the clipboard of an application that has quit, until another program takes the
// clipboard or the X server goes away. The application starts it with the snapshot on standard
// input (a memory file, never a path or an argument) and a pipe on standard output, on which
// this program answers "ready" once it owns the clipboard, or "error: " and why.
#include "Platform/Clipboard/ClipboardKeeperData.h"
#include "Platform/Clipboard/Keeper/SelectionServer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

void report(const std::string& line) {
    const std::string text = line + "\n";
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = write(STDOUT_FILENO, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        written += static_cast<std::size_t>(n);
    }
}

int fail(const std::string& reason) {
    report("error: " + reason);
    return 1;
}

Platform::ClipboardBytes readAll(int descriptor) {
    Platform::ClipboardBytes bytes;
    std::uint8_t buffer[65536];
    while (true) {
        const ssize_t n = read(descriptor, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return bytes;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
}

// The status pipe closes once answered, and nothing keeps the application's terminal open.
void detachStandardDescriptors() {
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
}

} // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    close_range(3, ~0U, 0); // nothing the application had open stays open here
    const auto snapshot = Platform::decodeKeeperSnapshot(readAll(STDIN_FILENO));
    if (!snapshot) {
        return fail("the snapshot did not arrive whole");
    }
    auto targets = Platform::keeperTargets(*snapshot);
    if (targets.empty()) {
        return fail("the snapshot holds no format");
    }

    struct ConnectionCloser {
        void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
    };
    std::unique_ptr<xcb_connection_t, ConnectionCloser> connection(xcb_connect(nullptr, nullptr));
    if (xcb_connection_has_error(connection.get()) != 0) {
        return fail("no X display");
    }
    Platform::SelectionServer server(connection.get(), std::move(targets));
    server.nameWindow(Platform::clipboardKeeperExecutableName);
    std::string failure;
    if (!server.claim("CLIPBOARD", failure)) {
        return fail(failure);
    }
    report("ready");
    detachStandardDescriptors();

    // Once another program owns the clipboard, transfers already under way still finish.
    pollfd watched{xcb_get_file_descriptor(connection.get()), POLLIN, 0};
    while (server.owns() || server.transfersPending()) {
        while (auto* event = xcb_poll_for_event(connection.get())) {
            server.handle(event);
            std::free(event);
        }
        if (xcb_connection_has_error(connection.get()) != 0) {
            return 0; // the X server went away, and the session with it
        }
        if (!server.owns() && !server.transfersPending()) {
            break;
        }
        server.dropStalledTransfers(std::chrono::steady_clock::now());
        xcb_flush(connection.get());
        poll(&watched, 1, 1000);
    }
    return 0;
}
