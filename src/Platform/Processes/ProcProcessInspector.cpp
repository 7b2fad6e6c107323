#include "Platform/Processes/ProcProcessInspector.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

ProcProcessInspector& ProcProcessInspector::shared() {
    static ProcProcessInspector inspector;
    return inspector;
}

std::int32_t ProcProcessInspector::currentProcessID() const {
    return static_cast<std::int32_t>(::getpid());
}

bool ProcProcessInspector::isRunning(std::int32_t pid) const {
    if (pid <= 0) {
        return false;
    }
    struct stat info {};
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &info) == 0;
}

std::optional<std::int32_t> parentProcessIDFromStat(std::string_view text) {
    const std::size_t close = text.rfind(')');
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    // ") S 1234 ..." : state, then the parent pid.
    std::string_view rest = text.substr(close + 1);
    auto skipSpaces = [&rest] {
        while (!rest.empty() && rest.front() == ' ') {
            rest.remove_prefix(1);
        }
    };
    skipSpaces();
    if (rest.empty()) {
        return std::nullopt;
    }
    rest.remove_prefix(1); // state
    skipSpaces();
    std::int32_t parent = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), parent);
    if (error != std::errc() || end == rest.data()) {
        return std::nullopt;
    }
    return parent;
}

std::optional<std::int32_t> ProcProcessInspector::parentProcessID(std::int32_t pid) const {
    if (pid <= 0) {
        return std::nullopt;
    }
    std::ifstream stream("/proc/" + std::to_string(pid) + "/stat");
    if (!stream) {
        return std::nullopt;
    }
    std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    return parentProcessIDFromStat(text);
}

std::optional<std::filesystem::path> ProcProcessInspector::executablePath(std::int32_t pid) const {
    if (pid <= 0) {
        return std::nullopt;
    }
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (error) {
        return std::nullopt;
    }
    return path;
}

bool ProcProcessInspector::pathExists(const std::filesystem::path& path) const {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

} // namespace Platform
