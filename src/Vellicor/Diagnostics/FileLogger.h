#pragma once

#include "DezodiduvOdar/AILogger.h"
#include "DezodiduvOdar/SerialQueue.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace Vellicor {

// The process's one diagnostic log, emptied at every launch. Each call formats its line on the
// calling thread ("2025-01-31T12:00:00Z [INFO] message\n", UTC to the second, the message
// unchanged) and queues the append on one serial worker, so lines of one thread keep their
// order and the caller never waits for the disk. Every file error is swallowed: logging never
// fails the caller and never logs about itself. The file is opened and closed for every line,
// so a log deleted while running starts anew at the same path. Mode 0600: lines may name
// accounts and hosts.
class FileLogger final : public DezodiduvOdar::AILogger {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // At $XDG_STATE_HOME/Vellicor/dev.log; created on first use, never destroyed.
    static FileLogger& shared();

    // Removes any file at logFile and creates it empty (creating its folder, mode 0700).
    explicit FileLogger(std::filesystem::path logFile, Clock clock = {});

    void info(const std::string& message) override;
    void error(const std::string& message) override;
    using DezodiduvOdar::AILogger::error;

    const std::filesystem::path& logURL() const { return logURL_; }
    // Waits until every line queued so far is appended; false when the time ran out.
    bool flush(std::chrono::milliseconds timeout);

    // $XDG_STATE_HOME (when absolute), else $HOME/.local/state, + "/Vellicor/dev.log"; with
    // neither, "./dev.log".
    static std::filesystem::path defaultLogPath();
    // ISO 8601 in UTC to the whole second, ending in Z.
    static std::string timestamp(std::chrono::system_clock::time_point moment);

private:
    void write(const char* level, const std::string& message);
    void append(const std::string& line) const;

    std::filesystem::path logURL_;
    Clock clock_;
    DezodiduvOdar::SerialQueue queue_; // last: drained before the rest goes
};

} // namespace Vellicor
