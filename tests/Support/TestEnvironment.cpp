/*
 * Helpers for tests: a temporary directory removed with its contents, a scope that turns fatal
 * errors into exceptions, polling waits with a deadline, and readers for fixture and data files
 * whose folders come from build-time macros.
 */
#include "Support/TestEnvironment.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace TestSupport {

TemporaryDirectory::TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vellicor-test-XXXXXX").string();
    // mkdtemp rewrites the trailing X's of the buffer in place, so the pattern is passed as
    // writable data and then kept as the path.
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code error;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, error);
}

std::filesystem::path TemporaryDirectory::write(const std::string& name, const std::string& contents) const {
    std::filesystem::path file = path_ / name;
    // Parent folders are made first, so a nested name such as "profile/user/file" can be written
    // in one call.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream stream(file, std::ios::binary);
    stream << contents;
    return file;
}

FatalErrorCatcher::FatalErrorCatcher()
    : previous_(DezodiduvOdar::setFatalErrorHandler(
          [](const std::string& message) { throw FatalErrorRaised(message); })) {}

FatalErrorCatcher::~FatalErrorCatcher() {
    DezodiduvOdar::setFatalErrorHandler(std::move(previous_));
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // The condition is checked once more at the deadline, so one that turned true during
            // the last 20 ms sleep still counts.
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool repeatedUntil(const std::function<void()>& act, const std::function<bool()>& done,
                   std::chrono::milliseconds timeout, std::chrono::milliseconds firstWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Acts, then waits for done with a doubling wait clamped to the time left: firstWait 100 ms
    // and timeout 1000 ms give waits of 100, 200, 400 and then the remaining time.
    for (auto wait = firstWait;; wait *= 2) {
        act();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (eventually(done, std::min(wait, std::max(left, std::chrono::milliseconds(0))))) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // Once the deadline has passed, act is not run again.
            return false;
        }
    }
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        // A missing or unreadable file throws, unlike SecretScan's reader, which returns empty
        // bytes.
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream buffer;
    buffer << stream.rdbuf();
    return std::move(buffer).str();
}

std::string providerFixture(const std::string& name) {
    return readFile(std::filesystem::path(VELLICOR_TEST_FIXTURES_DIR) / "providers" / name);
}

std::filesystem::path shippedCatalogPath() {
    return std::filesystem::path(VELLICOR_DATA_DIR) / "model-catalog.json";
}

} // namespace TestSupport
