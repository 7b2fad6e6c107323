#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace TestSupport {

// One place a secret's marker turned up: where (a file and line, a pid and field, a text of a
// window), and the surroundings with the marker itself shown as "<canary>", so a report never
// repeats the secret.
struct SecretFinding {
    std::string where;
    std::string excerpt;
};

// Looks for a marker that every secret of a run carries, in the places a secret must never
// reach. Every search is binary-safe.
class SecretScan {
public:
    explicit SecretScan(std::string marker);

    const std::string& marker() const { return marker_; }

    // Every occurrence in the bytes; where is prefixed to the line number of each.
    std::vector<SecretFinding> inText(std::string_view bytes, const std::string& where) const;
    // Every regular file under root, recursively, and every name there; a path in excluded
    // (and everything under it) is left out. Symbolic links are not followed.
    std::vector<SecretFinding> inFiles(const std::filesystem::path& root,
                                       const std::set<std::filesystem::path>& excluded = {}) const;
    // The command line and environment of every process this user can read.
    std::vector<SecretFinding> inProcesses() const;

private:
    std::string redacted(std::string_view bytes, std::size_t at) const;

    std::string marker_;
};

// The findings one per line, for a test's failure message.
std::string describe(const std::vector<SecretFinding>& findings);

} // namespace TestSupport
