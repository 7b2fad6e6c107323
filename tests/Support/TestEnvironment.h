#pragma once

#include "DezodiduvOdar/Fatal.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace TestSupport {

// A fresh directory removed with its contents when the object goes.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path write(const std::string& name, const std::string& contents) const;

private:
    std::filesystem::path path_;
};

// What a fatal error becomes while a FatalErrorCatcher lives.
class FatalErrorRaised : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Turns process stops into FatalErrorRaised exceptions for the lifetime of the object.
class FatalErrorCatcher {
public:
    FatalErrorCatcher();
    ~FatalErrorCatcher();

private:
    DezodiduvOdar::FatalErrorHandler previous_;
};

std::string readFile(const std::filesystem::path& path);
// The provider response bodies recorded from real servers.
std::string providerFixture(const std::string& name);
// The shipped model catalog as copied into the build tree.
std::filesystem::path shippedCatalogPath();

// How long a wait for what another process does (a window shown, a log line, a request) may take
// before it counts as never happening. Far above what anything takes beside heavy load, where a
// program's start or a key's way through the X server takes seconds: a wait ends as soon as its
// state holds, so only a broken case ever waits this long.
constexpr std::chrono::seconds waitLimit{30};

// Polls the condition every 20 ms until it holds or the time is up (for what another process
// does); answers the last look.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = waitLimit);
// Does act, then waits for done; again while done does not hold, each time waiting twice as
// long as the time before (from firstWait on), until timeout. For keys a starting program may
// drop: a program that is only slow to take them (a loaded machine) gets the next round only
// once it had time for the last, instead of having each round undone by the next.
bool repeatedUntil(const std::function<void()>& act, const std::function<bool()>& done,
                   std::chrono::milliseconds timeout,
                   std::chrono::milliseconds firstWait = std::chrono::seconds(3));

} // namespace TestSupport
