#include "Platform/Processes/FakeProcessInspector.h"

namespace Platform {

void FakeProcessInspector::addProcess(std::int32_t pid, Process process) {
    std::lock_guard lock(mutex_);
    processes_[pid] = std::move(process);
}

void FakeProcessInspector::removeProcess(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    processes_.erase(pid);
}

void FakeProcessInspector::addPath(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    paths_.insert(path.lexically_normal());
}

bool FakeProcessInspector::isRunning(std::int32_t pid) const {
    std::lock_guard lock(mutex_);
    return pid == currentPid_ || processes_.count(pid) != 0;
}

std::optional<std::int32_t> FakeProcessInspector::parentProcessID(std::int32_t pid) const {
    std::lock_guard lock(mutex_);
    auto found = processes_.find(pid);
    return found == processes_.end() ? std::nullopt : found->second.parent;
}

std::optional<std::filesystem::path> FakeProcessInspector::executablePath(std::int32_t pid) const {
    std::lock_guard lock(mutex_);
    auto found = processes_.find(pid);
    return found == processes_.end() ? std::nullopt : found->second.executable;
}

bool FakeProcessInspector::pathExists(const std::filesystem::path& path) const {
    std::lock_guard lock(mutex_);
    return paths_.count(path.lexically_normal()) != 0;
}

} // namespace Platform
