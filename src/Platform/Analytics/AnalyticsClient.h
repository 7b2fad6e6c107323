#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>

namespace Platform {

using AnalyticsParameters = std::map<std::string, std::string>;

struct AnalyticsConfiguration {
    std::string appID;               // empty: the client sends nothing
    std::string signalNamePrefix;    // put in front of every signal name
    std::string parameterNamePrefix; // put in front of every parameter name
    // Asked on every send, on the sender's thread; its answer is added to the signal's own
    // parameters (which win on a clash).
    std::function<AnalyticsParameters()> defaultParameters;
};

// A usage-analytics client: configured once, then sends named signals with text parameters.
// Delivery is the client's own business: send() never blocks on the network and reports
// nothing. Parameter values are never logged.
class AnalyticsClient {
public:
    virtual ~AnalyticsClient() = default;
    virtual void initialize(AnalyticsConfiguration configuration) = 0;
    virtual void send(const std::string& signalName, const AnalyticsParameters& parameters) = 0;
    // Tries to deliver what is pending, waiting at most the deadline (used once, at quit).
    virtual void flush(std::chrono::milliseconds deadline) = 0;
};

} // namespace Platform
