/*
 * Writes the diagnostic log in three stages. The constructor prepares the folder and leaves an
 * empty file. Each info or error call builds a timestamped line on the caller's thread and queues
 * it. The queued append then opens the file, writes the whole line and closes it again. The path
 * is fixed at construction, and the clock can be injected, with the system clock as the default.
 */
#include "Vellicor/Diagnostics/FileLogger.h"

#include "Vellicor/App/AppMetadata.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vellicor {

namespace {

constexpr mode_t logFileMode = 0600;
// O_APPEND puts every write at the current end of the file, and O_CREAT recreates a log that was
// deleted. O_NOFOLLOW makes the open fail when the path is a symbolic link, and the line is then
// dropped.
constexpr int appendFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW;

// $HOME wins when it is non-empty; otherwise the password entry of the real user is used. An empty
// result tells defaultLogPath there is no home.
std::string homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) {
        return home;
    }
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir) {
        return entry->pw_dir;
    }
    return {};
}

// write may accept fewer bytes than asked, so this loops. For example, with 100 bytes, a first
// write of 60 advances the data pointer by 60 and the remaining 40 go next. EINTR retries; any
// other error silently abandons the rest of the line.
void writeAll(int descriptor, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t written = ::write(descriptor, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

} // namespace

FileLogger& FileLogger::shared() {
    // Allocated once and never deleted, so the logger stays usable while other statics are being
    // destroyed. Initialisation of the local static runs only once, even if several threads reach
    // it together.
    static FileLogger* logger = new FileLogger(defaultLogPath());
    return *logger;
}

FileLogger::FileLogger(std::filesystem::path logFile, Clock clock)
    : logURL_(std::move(logFile)), clock_(std::move(clock)), queue_("vellicor-log") {
    // Without this, an empty Clock would throw on every call; write would catch that and lose
    // every line.
    if (!clock_) {
        clock_ = [] { return std::chrono::system_clock::now(); };
    }
    std::error_code ignored;
    // create_directories reports true only when it made something, so an existing folder keeps its
    // mode. Errors are ignored and show up later as failed opens.
    if (logURL_.has_parent_path() && std::filesystem::create_directories(logURL_.parent_path(), ignored)) {
        ::chmod(logURL_.parent_path().c_str(), 0700); // only a folder made here
    }
    // Removing first replaces a symbolic link or an old file with a new regular file. If the
    // removal fails, O_TRUNC still empties a regular file.
    std::filesystem::remove(logURL_, ignored);
    int descriptor =
        ::open(logURL_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, logFileMode);
    if (descriptor >= 0) {
        ::fchmod(descriptor, logFileMode); // whatever the umask
        ::close(descriptor);
    }
}

std::filesystem::path FileLogger::defaultLogPath() {
    std::filesystem::path stateHome;
    // Only an absolute $XDG_STATE_HOME is taken; a relative one falls through to the home folder.
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/') {
        stateHome = xdg;
    } else if (std::string home = homeDirectory(); !home.empty()) {
        stateHome = std::filesystem::path(home) / ".local" / "state";
    } else {
        // The relative path is resolved against the working directory at every open.
        return "./dev.log";
    }
    return stateHome / AppMetadata::displayName() / "dev.log";
}

std::string FileLogger::timestamp(std::chrono::system_clock::time_point moment) {
    std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(moment));
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

void FileLogger::info(const std::string& message) {
    write("INFO", message);
}

void FileLogger::error(const std::string& message) {
    write("ERROR", message);
}

bool FileLogger::flush(std::chrono::milliseconds timeout) {
    return queue_.waitUntilIdle(timeout);
}

void FileLogger::write(const char* level, const std::string& message) {
    try {
        // The moment is taken on the calling thread, so the stamp records when the call was made,
        // not when the line reached the disk.
        std::string line = timestamp(clock_());
        line.reserve(line.size() + message.size() + 16);
        line += " [";
        line += level;
        line += "] ";
        line += message;
        line += '\n';
        // The task captures this, so it relies on the queue finishing before the path is
        // destroyed.
        queue_.async([this, line = std::move(line)] { append(line); });
    } catch (...) {
        // Out of memory or a failing clock: the line is lost, the caller goes on.
    }
}

void FileLogger::append(const std::string& line) const {
    int descriptor = ::open(logURL_.c_str(), appendFlags, logFileMode);
    if (descriptor < 0) {
        return;
    }
    writeAll(descriptor, line.data(), line.size());
    ::close(descriptor);
}

} // namespace Vellicor
