#pragma once

#include <filesystem>
#include <string_view>

namespace Platform {

// The application's helper programs (the HTTPS helper, the clipboard keeper) live in a folder of
// their own, /usr/lib/vellicor in the package, lib/vellicor in a build tree: the same place
// relative to the folder of the application's executable (bin/). `executable` is the path of
// the running program; after an upgrade replaced it on disk, the kernel names it with a
// " (deleted)" suffix, which the folder does not carry.
std::filesystem::path helperProgram(const std::filesystem::path& executable, std::string_view name);

// The helper program named `name` of this running program (by /proc/self/exe). When this
// program's own path is unknown, an empty path: starting it fails with a clear error rather than
// running whatever a relative name finds.
std::filesystem::path helperProgram(std::string_view name);

} // namespace Platform
