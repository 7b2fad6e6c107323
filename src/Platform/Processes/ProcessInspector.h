#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace Platform {

// Facts about running processes and the files beside their executables.
class ProcessInspector {
public:
    virtual ~ProcessInspector() = default;
    virtual std::int32_t currentProcessID() const = 0;
    virtual bool isRunning(std::int32_t pid) const = 0;
    // The parent's pid; absent when the process is gone or unreadable.
    virtual std::optional<std::int32_t> parentProcessID(std::int32_t pid) const = 0;
    // The resolved path of the process's executable; absent when unreadable.
    virtual std::optional<std::filesystem::path> executablePath(std::int32_t pid) const = 0;
    virtual bool pathExists(const std::filesystem::path& path) const = 0;
};

} // namespace Platform
