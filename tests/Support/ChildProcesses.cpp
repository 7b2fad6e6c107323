/*
 * Finds a process's children by scanning the numeric entries of /proc and reading each one's stat
 * line, whose state and parent-pid fields follow the parenthesised command name.
 */
#include "Support/ChildProcesses.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace TestSupport {

std::vector<ChildProcess> childProcesses(std::int64_t parent) {
    std::vector<ChildProcess> children;
    std::error_code error;
    // An error while listing ends the scan, and the children found so far are answered.
    for (std::filesystem::directory_iterator walk("/proc", error);
         !error && walk != std::filesystem::directory_iterator(); walk.increment(error)) {
        const std::string pid = walk->path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream file(walk->path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const auto open = stat.find('(');
        // The name can hold spaces or ')', so the last ')' ends it: "42 (a b) S 7 …" gives name "a
        // b", state 'S', parent 7.
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) {
            continue; // gone while we looked
        }
        char state = 0;
        std::int64_t parentOfThis = 0;
        std::istringstream(stat.substr(close + 1)) >> state >> parentOfThis;
        if (parentOfThis == parent) {
            children.push_back({std::stoll(pid), stat.substr(open + 1, close - open - 1), state});
        }
    }
    return children;
}

} // namespace TestSupport
