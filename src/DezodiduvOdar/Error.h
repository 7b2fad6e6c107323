#pragma once

#include <exception>
#include <string>

namespace DezodiduvOdar {

// The root of every error the project throws. Failures travel as exceptions through the
// synchronous calls that run on a request's worker thread; each carries the user-readable
// description its type defines.
class Error : public std::exception {
public:
    explicit Error(std::string description) : description_(std::move(description)) {}
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string description_;
};

// Thrown when the caller's stop token asked a request to end. The command bar tells it apart
// from every other failure and ends silently.
class CancellationError : public Error {
public:
    CancellationError() : Error("The operation was cancelled.") {}
};

// The description of any exception: an Error's own description, otherwise what().
std::string describe(const std::exception& error);

} // namespace DezodiduvOdar
