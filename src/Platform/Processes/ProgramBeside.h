#pragma once

#include <filesystem>
#include <string_view>

namespace Platform {

// The application's helper programs are installed beside its own executable (bin/ of the build
// tree, /usr/bin of the package); this is where one named `name` is. When this program's own
// path is unknown, the bare name (looked up in PATH by whoever starts it).
std::filesystem::path programBesideThisOne(std::string_view name);

} // namespace Platform
