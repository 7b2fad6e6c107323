/*
 * Searches raw bytes, directory trees and /proc for one marker string, turning each hit into a
 * SecretFinding whose excerpt masks the marker. inFiles and inProcesses read each file or process
 * field whole and pass its bytes to inText, which finds every occurrence and numbers its line;
 * redacted builds the masked excerpt around one hit. A file or process that cannot be read gives
 * empty bytes and so no findings.
 */
#include "Support/SecretScan.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

namespace TestSupport {

namespace fs = std::filesystem;

namespace {

// The whole file, or empty when it cannot be read (a process that ended, a file another
// user owns).
std::string readBytes(const fs::path& path) {
    // A stream that failed to open makes this iterator range empty at once, so no separate check
    // is needed.
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

} // namespace

SecretScan::SecretScan(std::string marker) : marker_(std::move(marker)) {}

std::string SecretScan::redacted(std::string_view bytes, std::size_t at) const {
    constexpr std::size_t context = 40;
    // The window spans up to 40 bytes before the hit and 40 after the marker, clipped at both
    // ends: a 6-byte marker at offset 10 in 100 bytes gives bytes 0 up to 56.
    const std::size_t from = at > context ? at - context : 0;
    const std::size_t to = std::min(bytes.size(), at + marker_.size() + context);
    std::string excerpt;
    for (std::size_t index = from; index < to;) {
        // Each occurrence starting inside the window is masked whole, even one running past its
        // end, since the index jumps over the full marker.
        if (bytes.substr(index, marker_.size()) == marker_) {
            excerpt += "<canary>";
            index += marker_.size();
            continue;
        }
        const auto byte = static_cast<unsigned char>(bytes[index++]);
        // Non-printable bytes show as dots, so the excerpt stays one readable line.
        excerpt += std::isprint(byte) ? static_cast<char>(byte) : '.';
    }
    return excerpt;
}

std::vector<SecretFinding> SecretScan::inText(std::string_view bytes, const std::string& where) const {
    std::vector<SecretFinding> findings;
    for (std::size_t at = bytes.find(marker_); at != std::string_view::npos;
         at = bytes.find(marker_, at + marker_.size())) {
        const auto line =
            1 + std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at), '\n');
        findings.push_back({where + ":" + std::to_string(line), redacted(bytes, at)});
    }
    return findings;
}

std::vector<SecretFinding> SecretScan::inFiles(const fs::path& root,
                                               const std::set<fs::path>& excluded) const {
    std::vector<SecretFinding> findings;
    std::error_code error;
    // With skip_permission_denied and the error_code form an unreadable directory does not throw;
    // any other error ends the walk with the findings so far.
    fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        const fs::path path = walk->path();
        if (excluded.contains(path)) {
            // The comparison is exact on the path the iterator builds from root, and an excluded
            // directory is neither read nor descended into.
            walk.disable_recursion_pending();
            continue;
        }
        const std::string name = path.filename().string();
        // Every entry's name is checked, directories included; the finding names the parent
        // folder, since the name itself is shown masked.
        if (name.find(marker_) != std::string::npos) {
            findings.push_back(
                {"file name " + path.parent_path().string(), redacted(name, name.find(marker_))});
        }
        // The shared error_code is cleared again by a successful increment, so a failed status
        // check here does not end the walk.
        if (walk->is_regular_file(error)) {
            auto found = inText(readBytes(path), path.string());
            findings.insert(findings.end(), found.begin(), found.end());
        }
    }
    return findings;
}

std::vector<SecretFinding> SecretScan::inProcesses() const {
    std::vector<SecretFinding> findings;
    std::error_code error;
    for (fs::directory_iterator walk("/proc", error); !error && walk != fs::directory_iterator();
         walk.increment(error)) {
        const std::string pid = walk->path().filename().string();
        // Only the numeric entries of /proc are processes; entries such as self are skipped.
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return std::isdigit(c); })) {
            continue;
        }
        const std::string command = readBytes(walk->path() / "comm");
        // comm ends with a line feed, cut off here; an unreadable comm leaves the parentheses
        // empty.
        const std::string who = "pid " + pid + " (" + command.substr(0, command.find('\n')) + ") ";
        // Both fields hold NUL-separated strings, which inText searches as plain bytes.
        for (const char* field : {"cmdline", "environ"}) {
            auto found = inText(readBytes(walk->path() / field), who + field);
            findings.insert(findings.end(), found.begin(), found.end());
        }
    }
    return findings;
}

std::string describe(const std::vector<SecretFinding>& findings) {
    std::string text;
    for (const SecretFinding& finding : findings) {
        // Each finding on its own line, indented two spaces; no findings give an empty string.
        text += "  " + finding.where + ": " + finding.excerpt + "\n";
    }
    return text;
}

} // namespace TestSupport
