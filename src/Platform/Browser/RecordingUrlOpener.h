#pragma once

#include "Platform/Browser/UrlOpener.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Platform {

// Records every address instead of opening it, then runs the optional follower with it on the
// caller's thread (a test's stand-in for the browser).
class RecordingUrlOpener final : public UrlOpener {
public:
    using Follower = std::function<void(const std::string&)>;

    RecordingUrlOpener() = default;
    explicit RecordingUrlOpener(Follower follower) : follower_(std::move(follower)) {}

    void open(const std::string& url) override;
    std::vector<std::string> opened() const;

private:
    Follower follower_;
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
};

} // namespace Platform
