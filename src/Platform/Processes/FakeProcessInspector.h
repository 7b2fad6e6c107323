#pragma once

#include "Platform/Processes/ProcessInspector.h"

#include <map>
#include <mutex>
#include <set>

namespace Platform {

// Processes and files described by the test.
class FakeProcessInspector final : public ProcessInspector {
public:
    struct Process {
        std::optional<std::int32_t> parent;
        std::optional<std::filesystem::path> executable;
    };

    explicit FakeProcessInspector(std::int32_t currentPid = 4242) : currentPid_(currentPid) {}

    void addProcess(std::int32_t pid, Process process);
    void removeProcess(std::int32_t pid);
    void addPath(const std::filesystem::path& path);

    std::int32_t currentProcessID() const override { return currentPid_; }
    bool isRunning(std::int32_t pid) const override;
    std::optional<std::int32_t> parentProcessID(std::int32_t pid) const override;
    std::optional<std::filesystem::path> executablePath(std::int32_t pid) const override;
    bool pathExists(const std::filesystem::path& path) const override;

private:
    std::int32_t currentPid_;
    mutable std::mutex mutex_;
    std::map<std::int32_t, Process> processes_;
    std::set<std::filesystem::path> paths_;
};

} // namespace Platform
