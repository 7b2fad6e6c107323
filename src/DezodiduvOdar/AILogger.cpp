/*
 * Implements the loggers. The base class folds an exception's description into one error line, the
 * no-op logger drops every message, and the console logger writes info to stdout and errors to
 * stderr, one flushed line per message.
 */
#include "DezodiduvOdar/AILogger.h"

#include "DezodiduvOdar/Error.h"

#include <cstdio>
#include <mutex>

namespace DezodiduvOdar {

void AILogger::error(const std::string& message, const std::exception& failure) {
    error(message + " (" + describe(failure) + ")");
}

NoOpLogger& NoOpLogger::shared() {
    static NoOpLogger logger;
    return logger;
}

ConsoleLogger& ConsoleLogger::shared() {
    static ConsoleLogger logger;
    return logger;
}

namespace {
std::mutex consoleMutex;

void writeLine(std::FILE* stream, const std::string& message) {
    // One mutex guards both streams, so lines from different threads never interleave, even when
    // one goes to stdout and the other to stderr.
    std::lock_guard lock(consoleMutex);
    std::fwrite(message.data(), 1, message.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}
} // namespace

void ConsoleLogger::info(const std::string& message) {
    writeLine(stdout, message);
}

void ConsoleLogger::error(const std::string& message) {
    writeLine(stderr, message);
}

} // namespace DezodiduvOdar
