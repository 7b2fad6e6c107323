#pragma once

#include "DezodiduvOdar/AILogger.h"
#include "DezodiduvOdar/Error.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusAuthConfiguration.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusAuthSession.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusCredentials.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusDeviceCode.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusPKCE.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusSessionStore.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusTokens.h"
#include "Platform/Browser/UrlOpener.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Http/HttpTransport.h"
#include "Platform/Network/TcpListener.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace DezodiduvOdar {

// The issuer setting is no usable address.
class OpenAIProPlusConfigurationError : public Error {
public:
    using Error::Error;
};

// The ChatGPT-account sign-in: owns the stored account session, renews it shortly before it
// expires (one refresh shared by every concurrent caller) and runs the browser sign-in (PKCE,
// loopback callback) with the device-code sign-in as fallback when the callback port is taken.
//
// Used from any thread; every operation that may wait (the store, the network, the user) runs on
// the caller's thread, so callers keep it off the GUI thread, except storedSession() and
// connectionSummary() over a store that answers the GUI thread from memory. Made with create():
// a refresh runs on a thread of its own that keeps the manager alive until it ends. No token,
// code, verifier, state or user code is ever logged.
class OpenAIProPlusAuthManager final : public OpenAIProPlusCredentialProvider,
                                       public OpenAIProPlusStoredSessionSource,
                                       public std::enable_shared_from_this<OpenAIProPlusAuthManager> {
public:
    using ProgressHandler = std::function<void(const std::string&)>;
    // Waits that long unless stopToken fires first; false when it fired.
    using Sleeper = std::function<bool(std::chrono::nanoseconds, std::stop_token)>;

    static constexpr std::uint16_t callbackPort = 1455;
    static constexpr const char* originator = "vellicor";
    // A session is renewed once it expires within this many seconds.
    static constexpr double refreshMargin = 30;

    struct Services {
        std::shared_ptr<OpenAIProPlusSessionStore> sessionStore;       // required
        Platform::HttpTransport* http = nullptr;                       // null: libcurl
        Platform::Crypto* crypto = nullptr;                            // null: OpenSSL
        Platform::TcpNetwork* network = nullptr;                       // null: POSIX sockets
        std::shared_ptr<Platform::UrlOpener> urlOpener;                // null: nothing is opened
        std::function<OpenAIProPlusAuthConfiguration()> configuration; // null: the shipped values
        std::function<double()> now;                                   // null: system time, s since 1970
        Sleeper sleep;                                                 // null: a real wait
        std::uint16_t port = callbackPort;                             // 0: a free port (tests)
        std::chrono::milliseconds callbackTimeout{300'000};
        std::chrono::seconds deviceCodeLimit{15 * 60}; // device sign-in ends after this at most
    };

    static std::shared_ptr<OpenAIProPlusAuthManager> create(Services services,
                                                            AILogger& logger = NoOpLogger::shared());

    // The process's manager, set by the application at start-up; none before.
    static std::shared_ptr<OpenAIProPlusAuthManager> shared();
    static void setShared(std::shared_ptr<OpenAIProPlusAuthManager> manager);

    // Set once at start-up, before other use; the logger must outlive the manager.
    void setLogger(AILogger& logger);
    AILogger& logger() const { return *logger_.load(); }

    // The stored session, or none (nothing stored, or unreadable). A renewed session that could
    // not be stored is answered from memory for the rest of the process.
    std::optional<OpenAIProPlusAuthSession> storedSession() override;
    bool hasStoredSession() { return storedSession().has_value(); }
    // The account's e-mail, else its id, else "Connected"; none without a session.
    std::optional<std::string> connectionSummary();
    // Deletes the stored session; false when the store did not remove it, which leaves the
    // session in use. A refresh in flight is neither awaited nor cancelled; once the removal took
    // place, a renewal the store did not take is no longer kept in memory.
    bool disconnect();

    // The stored session, renewed first when it expires within 30 s. Throws notConnected,
    // the refresh's errors, and CancellationError once stopToken fires while waiting (the shared
    // refresh goes on).
    OpenAIProPlusAuthSession validSession(std::stop_token stopToken = {});
    OpenAIProPlusCredentials validCredentials(std::stop_token stopToken) override;

    enum class Road {
        browser,   // the device code only when the callback port is taken
        deviceCode // straight to the device code
    };

    // Signs in through the browser (or the device code when the callback port is taken), stores
    // and returns the new session. Progress texts go to onProgress on this thread. Throws
    // alreadyAuthorizing while another sign-in runs, CancellationError once stopToken fires,
    // sessionNotSaved when the store did not take the session, and the failures of the roads.
    OpenAIProPlusAuthSession authorizeInteractive(const ProgressHandler& onProgress = {},
                                                  std::stop_token stopToken = {}, Road road = Road::browser);

    // "http://localhost:<port>/auth/callback".
    std::string redirectURI(std::uint16_t port) const;
    // The issuer's "/oauth/authorize" with the ten query items in their fixed order.
    std::string buildAuthorizeURL(const PKCECodes& pkce, const std::string& state,
                                  const std::string& redirectURI) const;

    // The steps of the roads, open for tests.
    TokenResponse refreshAccessToken(const std::string& refreshToken, std::stop_token stopToken = {});
    TokenResponse exchangeCodeForTokens(const std::string& code, const PKCECodes& pkce,
                                        const std::string& redirectURI, std::stop_token stopToken = {});
    TokenResponse authorizeWithDeviceCode(const ProgressHandler& onProgress, std::stop_token stopToken = {});

    explicit OpenAIProPlusAuthManager(Services services, AILogger& logger); // use create()

private:
    struct RefreshTask;
    struct HttpAnswer {
        int statusCode = 0;
        std::string body;
    };

    OpenAIProPlusAuthConfiguration configuration() const;
    std::string endpoint(const std::string& path) const;
    double now() const;
    HttpAnswer post(const std::string& url, Platform::HttpHeaders headers, std::string body,
                    std::stop_token stopToken) const;
    // What becomes of a session the store did not take.
    enum class Unsaved { keptInMemory, dropped };
    // False when the store did not take the session.
    bool save(const OpenAIProPlusAuthSession& session, Unsaved unsaved);
    std::shared_ptr<RefreshTask> sharedRefresh();
    OpenAIProPlusAuthSession runRefresh();
    OpenAIProPlusAuthSession refreshSession(const OpenAIProPlusAuthSession& session);
    TokenResponse authorizeWithBrowserCallback(const PKCECodes& pkce, const std::string& state,
                                               std::stop_token stopToken);
    OpenAIProPlusAuthSession sessionFromSignIn(const TokenResponse& tokens);
    DeviceUserCodeResponse requestDeviceUserCode(std::stop_token stopToken);
    std::optional<DeviceAuthorizationCodeResponse> pollDeviceToken(const DeviceUserCodeResponse& userCode,
                                                                   std::stop_token stopToken);
    TokenResponse exchangeDeviceAuthorization(const DeviceAuthorizationCodeResponse& authorization,
                                              std::stop_token stopToken);
    void open(const std::string& url);

    Services services_;
    std::atomic<AILogger*> logger_;

    std::mutex mutex_; // guards the four fields below, never held across a wait
    bool authorizationInFlight_ = false;
    std::shared_ptr<RefreshTask> refreshTask_;
    std::optional<OpenAIProPlusAuthSession> unsavedSession_; // renewed but not stored
    std::uint64_t removals_ = 0;                             // Disconnects the store carried out
};

} // namespace DezodiduvOdar
