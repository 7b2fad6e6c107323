/*
 * Records initialize and send calls under one mutex for inspection. send evaluates the
 * default-parameter callback at call time, outside the lock, and stores its result beside the
 * caller's parameters; the getters return copies.
 */
#include "Platform/Analytics/RecordingAnalyticsClient.h"

namespace Platform {

void RecordingAnalyticsClient::initialize(AnalyticsConfiguration configuration) {
    std::lock_guard lock(mutex_);
    configuration_ = std::move(configuration);
    ++initializeCount_;
}

void RecordingAnalyticsClient::send(const std::string& signalName, const AnalyticsParameters& parameters) {
    std::function<AnalyticsParameters()> defaults;
    {
        std::lock_guard lock(mutex_);
        defaults = configuration_.defaultParameters;
    }
    // defaults runs unlocked, so a callback that calls back into this client does not deadlock on
    // mutex_.
    Sent sent{signalName, parameters, defaults ? defaults() : AnalyticsParameters{}};
    std::lock_guard lock(mutex_);
    sent_.push_back(std::move(sent));
}

std::vector<RecordingAnalyticsClient::Sent> RecordingAnalyticsClient::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

int RecordingAnalyticsClient::initializeCount() const {
    std::lock_guard lock(mutex_);
    return initializeCount_;
}

AnalyticsConfiguration RecordingAnalyticsClient::configuration() const {
    std::lock_guard lock(mutex_);
    return configuration_;
}

} // namespace Platform
