/*
 * Sends usage analytics through an AnalyticsClient. signal copies the name and parameters into a
 * task on the serial signalQueue_, and that task replaces an unrecognised model id with "custom"
 * before the client sends it. Usage-session state lives in a heap-allocated Shared guarded by its
 * mutex. The client's default-parameter callback holds Shared weakly and re-reads the settings and
 * the current session each time it runs. The begin, increment and end session methods update that
 * state, and the ended signal carries the session's duration and query count. errorCategory maps
 * exceptions to short strings.
 */
#include "Vellicor/Diagnostics/AppAnalytics.h"

#include "DezodiduvOdar/AIClientError.h"
#include "DezodiduvOdar/Error.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusAuthError.h"
#include "DezodiduvOdar/Uuid.h"
#include "Platform/Analytics/HttpAnalyticsClient.h"
#include "Vellicor/Diagnostics/FileLogger.h"

#include <algorithm>

namespace Vellicor {

using DezodiduvOdar::AIClientError;
using DezodiduvOdar::OpenAIProPlusAuthError;
using Platform::HttpError;

namespace {

// Guards sharedTransport. shared() reads it only once, when it builds its client, so a transport
// set after that never reaches the client.
std::mutex sharedTransportMutex;
std::shared_ptr<Platform::HttpTransport> sharedTransport;

// Booleans travel as the strings "true" and "false".
const char* text(bool value) {
    return value ? "true" : "false";
}

} // namespace

std::string_view rawValue(UsageSessionEndReason reason) {
    switch (reason) {
    case UsageSessionEndReason::closed:
        return "closed";
    case UsageSessionEndReason::escapeKey:
        return "escape_key";
    case UsageSessionEndReason::outsideClick:
        return "outside_click";
    case UsageSessionEndReason::toggleShortcut:
        return "toggle_shortcut";
    case UsageSessionEndReason::screenSelectionShortcut:
        return "screen_selection_shortcut";
    case UsageSessionEndReason::replacedSelection:
        return "replaced_selection";
    case UsageSessionEndReason::appTerminated:
        return "app_terminated";
    case UsageSessionEndReason::reopened:
        return "reopened";
    }
    // Reached only for a value outside the named enumerators, because every case above returns.
    return "closed";
}

void AppAnalytics::setSharedHttpTransport(std::shared_ptr<Platform::HttpTransport> transport) {
    std::lock_guard lock(sharedTransportMutex);
    sharedTransport = std::move(transport);
}

AppAnalytics& AppAnalytics::shared() {
    // The lambda runs once on first use. The object is allocated with new and never deleted, so
    // its destructor never runs. A missing endpoint or app id becomes an empty string.
    static AppAnalytics* analytics = [] {
        SettingsStore store;
        Platform::HttpAnalyticsClient::Options options;
        options.endpoint = store.defaults().string(SettingsKeys::analyticsEndpoint).value_or("");
        options.log = [](const std::string& message) { FileLogger::shared().error(message); };
        std::shared_ptr<Platform::HttpTransport> transport;
        {
            std::lock_guard lock(sharedTransportMutex);
            // The transport is copied under the lock, and the client is then built without holding
            // it.
            transport = sharedTransport;
        }
        auto client =
            std::make_shared<Platform::HttpAnalyticsClient>(std::move(transport), std::move(options));
        std::string appID = store.defaults().string(SettingsKeys::analyticsAppID).value_or("");
        return new AppAnalytics(std::move(client), std::move(store), std::move(appID));
    }();
    return *analytics;
}

AppAnalytics::AppAnalytics(std::shared_ptr<Platform::AnalyticsClient> client, SettingsStore settingsStore,
                           std::string appID, WallClock clock)
    : appID_(std::move(appID)), client_(std::move(client)),
      shared_(std::make_shared<Shared>(std::move(settingsStore))), clock_(std::move(clock)),
      signalQueue_("vellicor-stats") {
    // With no clock supplied, the system clock is used.
    if (!clock_) {
        clock_ = [] { return std::chrono::system_clock::now(); };
    }
}

AppAnalytics::~AppAnalytics() {
    // Queued tasks capture this. Waiting up to five seconds lets them finish before the members
    // they use are destroyed.
    signalQueue_.waitUntilIdle(std::chrono::seconds(5));
}

void AppAnalytics::initialize() {
    if (isInitialized_) {
        return;
    }
    // The callback holds Shared weakly so it never keeps Shared alive. Once Shared is gone, the
    // callback supplies no default parameters.
    std::weak_ptr<Shared> weak = shared_;
    client_->initialize({
        .appID = appID_,
        .signalNamePrefix = namePrefix,
        .parameterNamePrefix = namePrefix,
        .defaultParameters = [weak]() -> Parameters {
            if (auto shared = weak.lock()) {
                return defaultParameters(*shared);
            }
            return {};
        },
    });
    isInitialized_ = true;
}

void AppAnalytics::signal(const std::string& name, Parameters parameters) {
    // The lambda is mutable so the captured parameters can be moved again into withoutTypedModel.
    // That means the model filtering runs on the worker and not on the caller.
    signalQueue_.async([this, name, parameters = std::move(parameters)]() mutable {
        client_->send(name, withoutTypedModel(std::move(parameters)));
    });
}

// Parameters without "model" pass unchanged. Otherwise the model is kept only if it appears in the
// provider's model options or equals its default model. With no "providerID", or an unknown
// provider, any model becomes "custom".
AppAnalytics::Parameters AppAnalytics::withoutTypedModel(Parameters parameters) const {
    auto model = parameters.find("model");
    if (model == parameters.end()) {
        return parameters;
    }
    bool known = false;
    if (auto providerID = parameters.find("providerID"); providerID != parameters.end()) {
        if (const auto* provider = shared_->settingsStore.registry().provider(providerID->second)) {
            auto options = provider->modelOptions();
            known = std::find(options.begin(), options.end(), model->second) != options.end() ||
                    provider->defaultModel() == model->second;
        }
    }
    if (!known) {
        model->second = "custom";
    }
    return parameters;
}

void AppAnalytics::beginUsageSession(const std::string& entryPoint, bool hasImage) {
    // Ends any running session with reason reopened first, so sessions never overlap. This does
    // nothing when no session is running.
    endUsageSession(UsageSessionEndReason::reopened);
    // Each session gets a fresh uppercase UUID, the current clock time and zero queries.
    UsageSessionState state{DezodiduvOdar::Uuid::generate().uppercaseString(), clock_(), 0, entryPoint,
                            hasImage};
    {
        std::lock_guard lock(shared_->lock);
        shared_->usageSession = state;
    }
    signal("UsageSession.started", {{"entryPoint", entryPoint}, {"hasImageContext", text(hasImage)}});
}

void AppAnalytics::endUsageSession(UsageSessionEndReason reason) {
    std::optional<UsageSessionState> session;
    {
        std::lock_guard lock(shared_->lock);
        session = shared_->usageSession;
    }
    if (!session) {
        return;
    }
    // For example, a start at 10:00:00.000 and an end at 10:00:02.500 give 2500. A clock that
    // moved backwards gives a negative value, which is clamped to 0 below.
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_() - session->startedAt).count();
    signal("UsageSession.ended",
           {
               {"endReason", std::string(rawValue(reason))},
               {"queryCount", std::to_string(session->queryCount)},
               {"durationMilliseconds", std::to_string(std::max<long long>(elapsed, 0))},
               {"entryPoint", session->entryPoint},
               {"hasImageContext", text(session->hasImage)},
           });
    std::lock_guard lock(shared_->lock);
    // The session is cleared only if it is still the one copied above. A newer session begun
    // meanwhile on another thread survives.
    if (shared_->usageSession && shared_->usageSession->id == session->id) {
        shared_->usageSession.reset();
    }
}

void AppAnalytics::incrementUsageSessionQueryCount() {
    std::lock_guard lock(shared_->lock);
    if (shared_->usageSession) {
        ++shared_->usageSession->queryCount;
    }
}

void AppAnalytics::trackProviderConfigured(const std::string& providerID, const std::string& location,
                                           DezodiduvOdar::ProviderAuthenticationMode authenticationMode) {
    // Only openAIProPlusOAuth reports "oauth"; every other mode reports "api_key".
    bool oauth = authenticationMode == DezodiduvOdar::ProviderAuthenticationMode::openAIProPlusOAuth;
    signal("Provider.configured", {{"providerID", providerID},
                                   {"location", location},
                                   {"authenticationMode", oauth ? "oauth" : "api_key"}});
}

int AppAnalytics::urlErrorCode(const HttpError& error) {
    switch (error.kind()) {
    case HttpError::Kind::cancelled:
        return -999;
    case HttpError::Kind::timedOut:
        return -1001;
    case HttpError::Kind::unsupportedURL:
        return -1002;
    case HttpError::Kind::cannotFindHost:
        return -1003;
    case HttpError::Kind::cannotConnect:
        return -1004;
    case HttpError::Kind::connectionLost:
        return -1005;
    case HttpError::Kind::badServerResponse:
        return -1011;
    case HttpError::Kind::secureConnectionFailed:
        return -1200;
    // other falls through to -1.
    case HttpError::Kind::other:
        break;
    }
    return -1;
}

std::string AppAnalytics::errorCategory(const std::exception& error) {
    // Both a CancellationError and a cancelled HttpError map to the same "canceled" category.
    if (dynamic_cast<const DezodiduvOdar::CancellationError*>(&error)) {
        return "canceled";
    }
    if (const auto* transport = dynamic_cast<const HttpError*>(&error)) {
        if (transport->kind() == HttpError::Kind::cancelled) {
            return "canceled";
        }
        // For example, a timed-out request gives "url_-1001".
        return "url_" + std::to_string(urlErrorCode(*transport));
    }
    // An AIClientError whose kind matches no case falls through to the checks below and ends as
    // "other".
    if (const auto* client = dynamic_cast<const AIClientError*>(&error)) {
        switch (client->kind()) {
        case AIClientError::Kind::requestFailed:
            return "request_failed";
        case AIClientError::Kind::decodingFailed:
            return "decoding_failed";
        case AIClientError::Kind::unknownProvider:
            return "unknown_provider";
        case AIClientError::Kind::invalidResponse:
            return "invalid_response";
        case AIClientError::Kind::emptyResponse:
            return "empty_response";
        }
    }
    if (const auto* auth = dynamic_cast<const OpenAIProPlusAuthError*>(&error)) {
        switch (auth->kind()) {
        case OpenAIProPlusAuthError::Kind::tokenRefreshFailed:
            return "auth_refresh_failed";
        case OpenAIProPlusAuthError::Kind::refreshTokenRejected:
            return "auth_refresh_rejected";
        case OpenAIProPlusAuthError::Kind::notConnected:
            return "auth_not_connected";
        default:
            return "auth_other";
        }
    }
    return "other";
}

std::string AppAnalytics::errorCategory(const std::exception_ptr& error) {
    // A null pointer, and any thrown object that is not a std::exception, both give "other".
    if (!error) {
        return "other";
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return errorCategory(failure);
    } catch (...) {
        return "other";
    }
}

AppAnalytics::Parameters AppAnalytics::buildDefaultParameters() {
    return defaultParameters(*shared_);
}

AppAnalytics::Parameters AppAnalytics::defaultParameters(Shared& shared) {
    SettingsStore& store = shared.settingsStore;
    // For example, two of three providers with a valid config give configuredProviderCount "2" and
    // hasConfiguredProvider "true".
    int configured = 0;
    for (const auto& provider : store.registry().providers()) {
        if (store.hasValidConfig(*provider)) {
            ++configured;
        }
    }
    Parameters parameters{
        {"currentProviderID", store.currentProvider().id()},
        {"configuredProviderCount", std::to_string(configured)},
        {"hasConfiguredProvider", text(configured >= 1)},
        {"hasCompletedOnboarding",
         text(store.defaults().boolean(SettingsKeys::didCompleteOnboarding).value_or(false))},
    };
    // Only the session copy takes the lock; the settings reads above run outside it.
    std::optional<UsageSessionState> session;
    {
        std::lock_guard lock(shared.lock);
        session = shared.usageSession;
    }
    // The usage-session keys are present only while a session runs.
    if (session) {
        parameters.emplace("usageSessionID", session->id);
        parameters.emplace("usageSessionQueryCount", std::to_string(session->queryCount));
        parameters.emplace("usageSessionEntryPoint", session->entryPoint);
    }
    return parameters;
}

void AppAnalytics::flush(std::chrono::milliseconds deadline) {
    // One deadline covers both steps. For example, with 2000 ms and a queue drain that takes 1500
    // ms, the client gets 500 ms. If the drain uses it all, the client flush is skipped.
    auto until = std::chrono::steady_clock::now() + deadline;
    signalQueue_.waitUntilIdle(deadline);
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left > std::chrono::milliseconds::zero()) {
        client_->flush(left);
    }
}

bool AppAnalytics::waitUntilIdle(std::chrono::milliseconds timeout) {
    // Returns the queue's own result for whether it went idle within the timeout.
    return signalQueue_.waitUntilIdle(timeout);
}

} // namespace Vellicor
