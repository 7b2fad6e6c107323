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

// Polls the condition every 20 ms until it holds or the time is up (for what another process
// does); answers the last look.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace TestSupport
