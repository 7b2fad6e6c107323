/*
 * Appends each address under the lock, then calls the follower after releasing it, so a follower
 * may call opened() without deadlocking.
 */
#include "Platform/Browser/RecordingUrlOpener.h"

namespace Platform {

void RecordingUrlOpener::open(const std::string& url) {
    {
        std::lock_guard lock(mutex_);
        opened_.push_back(url);
    }
    if (follower_) {
        follower_(url);
    }
}

std::vector<std::string> RecordingUrlOpener::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

} // namespace Platform
