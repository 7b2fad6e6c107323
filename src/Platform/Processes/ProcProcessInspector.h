#pragma once

#include "Platform/Processes/ProcessInspector.h"

#include <string_view>

namespace Platform {

// Reads /proc.
class ProcProcessInspector final : public ProcessInspector {
public:
    static ProcProcessInspector& shared();
    std::int32_t currentProcessID() const override;
    bool isRunning(std::int32_t pid) const override;
    std::optional<std::int32_t> parentProcessID(std::int32_t pid) const override;
    std::optional<std::filesystem::path> executablePath(std::int32_t pid) const override;
    bool pathExists(const std::filesystem::path& path) const override;
};

// The parent pid in the text of /proc/<pid>/stat. The command name may hold spaces and
// parentheses, so the fields are read after the last ')'.
std::optional<std::int32_t> parentProcessIDFromStat(std::string_view statText);

} // namespace Platform
