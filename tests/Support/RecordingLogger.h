#pragma once

#include "DezodiduvOdar/AILogger.h"

#include <mutex>
#include <string>
#include <vector>

namespace TestSupport {

// Keeps every line, prefixed with its level ("INFO " / "ERROR "), for assertions.
class RecordingLogger final : public DezodiduvOdar::AILogger {
public:
    void info(const std::string& message) override;
    void error(const std::string& message) override;
    using DezodiduvOdar::AILogger::error;

    std::vector<std::string> lines() const;
    bool contains(const std::string& fragment) const;
    // Every line so far, each ended by a line feed: for a failure's message.
    std::string text() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace TestSupport
