#pragma once

#include "DezodiduvOdar/AIRequestTypes.h"
#include "DezodiduvOdar/SerialQueue.h"
#include "Platform/Analytics/AnalyticsClient.h"
#include "Platform/Http/HttpTransport.h"
#include "Vellicor/Settings/SettingsStore.h"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Vellicor {

// Why a panel session ended; sent as "endReason".
enum class UsageSessionEndReason {
    closed,
    escapeKey,
    outsideClick,
    toggleShortcut,
    screenSelectionShortcut,
    replacedSelection,
    appTerminated,
    reopened,
};

std::string_view rawValue(UsageSessionEndReason reason);

// The usage-analytics wrapper: configures the client, sends every signal from one serial worker
// (the caller never waits), adds default parameters describing the user's setup and the running
// panel session at the moment the signal is handled, keeps that session, and turns request
// errors into short categories. Signal and parameter names are passed without the "Vellicor."
// prefix, which the client adds. Parameter values are never logged.
class AppAnalytics {
public:
    using Parameters = Platform::AnalyticsParameters;
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    static constexpr const char* namePrefix = "Vellicor.";

    // The process-wide wrapper, over an HTTP client whose endpoint and application id come from
    // the user defaults; created on first use, never destroyed.
    static AppAnalytics& shared();
    // The transport the shared wrapper's client posts through; set before its first use. Without
    // one the shared client sends nothing.
    static void setSharedHttpTransport(std::shared_ptr<Platform::HttpTransport> transport);

    AppAnalytics(std::shared_ptr<Platform::AnalyticsClient> client, SettingsStore settingsStore,
                 std::string appID, WallClock clock = {});
    ~AppAnalytics(); // runs the signals still queued
    AppAnalytics(const AppAnalytics&) = delete;
    AppAnalytics& operator=(const AppAnalytics&) = delete;

    // Configures the client, once; later calls do nothing. Main thread, at start-up.
    void initialize();
    void signal(const std::string& name, Parameters parameters = {});

    void beginUsageSession(const std::string& entryPoint, bool hasImage);
    void endUsageSession(UsageSessionEndReason reason);
    void incrementUsageSessionQueryCount();
    void trackProviderConfigured(const std::string& providerID, const std::string& location,
                                 DezodiduvOdar::ProviderAuthenticationMode authenticationMode);

    // "canceled", "url_<code>", "request_failed", "decoding_failed", "unknown_provider",
    // "invalid_response", "empty_response", "auth_refresh_failed", "auth_refresh_rejected",
    // "auth_not_connected", "auth_other" or "other".
    static std::string errorCategory(const std::exception& error);
    static std::string errorCategory(const std::exception_ptr& error);
    // The classic URL-loading code of a transport failure (time-out -1001, no host -1003, ...).
    static int urlErrorCode(const Platform::HttpError& error);

    // What the client adds to every signal, computed now.
    Parameters buildDefaultParameters();

    // Hands queued signals to the client and lets it deliver, within the deadline (at quit).
    void flush(std::chrono::milliseconds deadline);
    // Waits until every signal queued so far has been handed to the client (tests).
    bool waitUntilIdle(std::chrono::milliseconds timeout);

private:
    struct UsageSessionState {
        std::string id;
        std::chrono::system_clock::time_point startedAt;
        int queryCount = 0;
        std::string entryPoint;
        bool hasImage = false;
    };
    // What the client's callback reaches; it holds this weakly.
    struct Shared {
        explicit Shared(SettingsStore store) : settingsStore(std::move(store)) {}
        SettingsStore settingsStore;
        std::mutex lock; // guards usageSession alone
        std::optional<UsageSessionState> usageSession;
    };

    static Parameters defaultParameters(Shared& shared);
    // A model id the user typed is not sent: only the catalog's ids are.
    Parameters withoutTypedModel(Parameters parameters) const;

    std::string appID_;
    std::shared_ptr<Platform::AnalyticsClient> client_;
    std::shared_ptr<Shared> shared_;
    WallClock clock_;
    bool isInitialized_ = false;
    DezodiduvOdar::SerialQueue signalQueue_; // last: drained first
};

} // namespace Vellicor
