#pragma once

#include <exception>
#include <string>

namespace DezodiduvOdar {

// Where the inference core writes its diagnostic lines. Implementations tolerate calls from any
// thread. Messages never hold secrets: callers pass ids, statuses and counts, not keys or answers.
class AILogger {
public:
    virtual ~AILogger() = default;
    virtual void info(const std::string& message) = 0;
    virtual void error(const std::string& message) = 0;
    // The message, " (", the error's description and ")" as one error line.
    void error(const std::string& message, const std::exception& error);
};

class NoOpLogger final : public AILogger {
public:
    static NoOpLogger& shared();
    void info(const std::string&) override {}
    void error(const std::string&) override {}
    using AILogger::error;
};

class ConsoleLogger final : public AILogger {
public:
    static ConsoleLogger& shared();
    void info(const std::string& message) override;
    void error(const std::string& message) override;
    using AILogger::error;
};

} // namespace DezodiduvOdar
