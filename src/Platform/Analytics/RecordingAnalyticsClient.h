/*
 * Declares a test analytics client that stores each initialize and send and ignores flush; all
 * state sits behind one mutex, so tests may send from several threads.
 */
#pragma once

#include "Platform/Analytics/AnalyticsClient.h"

#include <mutex>
#include <vector>

namespace Platform {

// Keeps every send with the default parameters it got at that moment, for tests.
class RecordingAnalyticsClient final : public AnalyticsClient {
public:
    struct Sent {
        std::string name;
        AnalyticsParameters parameters;
        // What the default-parameter callback returned at send time, kept apart from parameters
        // rather than merged.
        AnalyticsParameters defaults;
    };

    void initialize(AnalyticsConfiguration configuration) override;
    void send(const std::string& signalName, const AnalyticsParameters& parameters) override;
    void flush(std::chrono::milliseconds) override {}

    std::vector<Sent> sent() const;
    int initializeCount() const;
    AnalyticsConfiguration configuration() const;

private:
    mutable std::mutex mutex_;
    AnalyticsConfiguration configuration_;
    int initializeCount_ = 0;
    std::vector<Sent> sent_;
};

} // namespace Platform
