#include "Platform/Processes/ProgramBeside.h"

namespace Platform {

std::filesystem::path programBesideThisOne(std::string_view name) {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path(name) : self.parent_path() / name;
}

} // namespace Platform
