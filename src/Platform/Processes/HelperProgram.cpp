#include "Platform/Processes/HelperProgram.h"

namespace Platform {

std::filesystem::path helperProgram(const std::filesystem::path& executable, std::string_view name) {
    // Set by the build from the install folders, so a build tree and an install agree.
    return (executable.parent_path() / VELLICOR_HELPER_DIR_FROM_BIN / name).lexically_normal();
}

std::filesystem::path helperProgram(std::string_view name) {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : helperProgram(self, name);
}

} // namespace Platform
