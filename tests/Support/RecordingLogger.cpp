/*
 * Records every logger call as a level-prefixed line in one vector guarded by a mutex, so lines
 * logged from other threads can be read back by a test; each reader takes the lock and sees the
 * lines as they stand at that moment.
 */
#include "Support/RecordingLogger.h"

namespace TestSupport {

void RecordingLogger::info(const std::string& message) {
    std::lock_guard lock(mutex_);
    lines_.push_back("INFO " + message);
}

void RecordingLogger::error(const std::string& message) {
    std::lock_guard lock(mutex_);
    lines_.push_back("ERROR " + message);
}

std::vector<std::string> RecordingLogger::lines() const {
    std::lock_guard lock(mutex_);
    // Returned by value, so the caller iterates its own vector after the lock is released.
    return lines_;
}

bool RecordingLogger::contains(const std::string& fragment) const {
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_) {
        if (line.find(fragment) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string RecordingLogger::text() const {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const auto& line : lines_) {
        text += line + "\n";
    }
    return text;
}

void RecordingLogger::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

} // namespace TestSupport
