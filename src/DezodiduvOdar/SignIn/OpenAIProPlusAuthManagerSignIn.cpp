// The two sign-in roads of the account manager: the browser with PKCE and the loopback callback,
// and the device code when the callback port is taken.
#include "DezodiduvOdar/AIClientError.h"
#include "DezodiduvOdar/JSONValue.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusAuthError.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusAuthManager.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusCallbackServer.h"
#include "DezodiduvOdar/URL.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <thread>

namespace DezodiduvOdar {

namespace {

// Rethrows the captured exception only to inspect its type. Only a listen error with EADDRINUSE
// triggers the device-code fallback; any other failure, including other listen errors, is passed
// on.
bool isAddressInUse(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Platform::TcpListenError& listenError) {
        return listenError.code() == EADDRINUSE;
    } catch (...) {
        return false;
    }
}

// Returns true only when the whole duration passed without stopToken firing. The predicate is
// always false, so the wait ends only by timeout or by stop, and the local mutex shares nothing
// with other threads.
bool realSleep(std::chrono::nanoseconds duration, std::stop_token stopToken) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    return !wake.wait_for(lock, stopToken, duration, [] { return false; }) && !stopToken.stop_requested();
}

// The device-code endpoints take JSON bodies, unlike the token endpoint's form encoding.
const Platform::HttpHeaders deviceHeaders{{"Content-Type", "application/json"}, {"User-Agent", "Vellicor/1"}};

} // namespace

// Called with server.port(), so with port 0 the URI names the port actually bound, and it matches
// the redirect sent in the code exchange.
std::string OpenAIProPlusAuthManager::redirectURI(std::uint16_t port) const {
    return "http://localhost:" + std::to_string(port) + OpenAIProPlusCallbackServer::callbackPath;
}

std::string OpenAIProPlusAuthManager::buildAuthorizeURL(const PKCECodes& pkce, const std::string& state,
                                                        const std::string& redirectURI) const {
    const std::vector<std::pair<std::string, std::string>> items{
        {"response_type", "code"},
        {"client_id", configuration().clientID},
        {"redirect_uri", redirectURI},
        {"scope", "openid profile email offline_access"},
        {"code_challenge", pkce.challenge},
        {"code_challenge_method", "S256"},
        {"id_token_add_organizations", "true"},
        {"codex_cli_simplified_flow", "true"},
        {"state", state},
        {"originator", originator},
    };
    std::string url = endpoint("/oauth/authorize");
    char separator = '?';
    // Every name and value is percent-encoded. The first item follows "?" and each later one "&",
    // in the order of the list. endpoint() throws for an unusable issuer before any URL is built.
    for (const auto& [name, value] : items) {
        url.push_back(separator);
        url += percentEncodeQueryValue(name) + "=" + percentEncodeQueryValue(value);
        separator = '&';
    }
    return url;
}

void OpenAIProPlusAuthManager::open(const std::string& url) {
    // Without an opener, nothing is opened; the sign-in still waits for the callback or polls for
    // the device code.
    if (services_.urlOpener) {
        services_.urlOpener->open(url);
    }
}

OpenAIProPlusAuthSession OpenAIProPlusAuthManager::authorizeInteractive(const ProgressHandler& onProgress,
                                                                        std::stop_token stopToken,
                                                                        Road road) {
    {
        std::lock_guard lock(mutex_);
        // Only one sign-in runs at a time; a second caller fails at once instead of waiting.
        if (authorizationInFlight_) {
            throw OpenAIProPlusAuthError::alreadyAuthorizing();
        }
        authorizationInFlight_ = true;
    }
    // Clears the flag on every way out of this method, including throws from either road.
    struct ClearFlag {
        OpenAIProPlusAuthManager* manager;
        ~ClearFlag() {
            std::lock_guard lock(manager->mutex_);
            manager->authorizationInFlight_ = false;
        }
    } clearFlag{this};

    if (road == Road::deviceCode) {
        return sessionFromSignIn(authorizeWithDeviceCode(onProgress, stopToken));
    }
    PKCECodes pkce = PKCECodes::generate(*services_.crypto);
    std::string state = generateState(*services_.crypto);
    TokenResponse tokens;
    try {
        tokens = authorizeWithBrowserCallback(pkce, state, stopToken);
    } catch (...) {
        // Only a taken callback port switches roads; timeouts, cancellation and server failures of
        // the browser road are rethrown.
        if (!isAddressInUse(std::current_exception())) {
            throw;
        }
        // The message names the configured port, which is 0 when tests let the system choose one.
        std::string port = std::to_string(services_.port);
        logger().info("Port " + port + " is already in use. Falling back to OpenAI device authorization.");
        if (onProgress) {
            onProgress("Port " + port + " is in use by another app. Falling back to device login\u2026");
        }
        tokens = authorizeWithDeviceCode(onProgress, stopToken);
    }
    return sessionFromSignIn(tokens);
}

OpenAIProPlusAuthSession OpenAIProPlusAuthManager::sessionFromSignIn(const TokenResponse& tokens) {
    // A sign-in without a refresh token is rejected, because the session could never be renewed
    // after its access token expires.
    if (!tokens.refreshToken || tokens.refreshToken->empty()) {
        logger().error("OpenAI Pro/Plus authorization response did not include a refresh token.");
        throw AIClientError::invalidResponse();
    }
    const std::string claimKey = configuration().claimKey;
    OpenAIProPlusAuthSession session;
    session.refreshToken = *tokens.refreshToken;
    session.accessToken = tokens.accessToken;
    session.expiresAt = now() + static_cast<double>(tokens.expiresIn.value_or(3600));
    session.accountID = extractAccountID(tokens, claimKey);
    session.email = extractEmail(tokens, claimKey);
    // A session the store did not take is no connection: nothing may say "Connected as".
    if (!save(session, Unsaved::dropped)) {
        logger().error("Failed to store the OpenAI Pro/Plus OAuth session; the sign-in did not connect.");
        throw OpenAIProPlusAuthError::sessionNotSaved();
    }
    logger().info("Stored OpenAI Pro/Plus OAuth session.");
    return session;
}

TokenResponse OpenAIProPlusAuthManager::authorizeWithBrowserCallback(const PKCECodes& pkce,
                                                                     const std::string& state,
                                                                     std::stop_token stopToken) {
    OpenAIProPlusCallbackServer server(*services_.network, services_.port, state);
    // A listen failure here happens outside the try, propagates unchanged, and lets
    // authorizeInteractive detect a taken port.
    server.start();
    try {
        // Firing stopToken finishes the server with CancellationError, which wakes waitForCode. If
        // stop was already requested, the callback runs at once when registered.
        std::stop_callback cancel(stopToken,
                                  [&server] { server.finish(std::make_exception_ptr(CancellationError())); });
        std::string redirect = redirectURI(server.port());
        // The start redirect must be set before the browser is sent to the start page.
        server.setStartRedirect(buildAuthorizeURL(pkce, state, redirect));
        logger().info("Starting OpenAI Pro/Plus browser authorization.");
        // The browser is sent to our own start page, which redirects to the authorize page: the
        // state then never appears on the opener's command line.
        open("http://localhost:" + std::to_string(server.port()) + OpenAIProPlusCallbackServer::startPath);
        std::string code = server.waitForCode(services_.callbackTimeout, stopToken);
        // The server is stopped only after the exchange, and the catch stops it on every failure.
        TokenResponse tokens = exchangeCodeForTokens(code, pkce, redirect, stopToken);
        server.stop();
        return tokens;
    } catch (...) {
        server.stop();
        throw;
    }
}

TokenResponse OpenAIProPlusAuthManager::exchangeCodeForTokens(const std::string& code, const PKCECodes& pkce,
                                                              const std::string& redirectURI,
                                                              std::stop_token stopToken) {
    URLSearchParams form({{"grant_type", "authorization_code"},
                          {"code", code},
                          {"redirect_uri", redirectURI},
                          {"client_id", configuration().clientID},
                          {"code_verifier", pkce.verifier}});
    // The redirect URI and the PKCE verifier must match those of the authorize URL, or the issuer
    // refuses the code.
    HttpAnswer answer = post(endpoint("/oauth/token"),
                             {{"Content-Type", "application/x-www-form-urlencoded"}}, form.body(), stopToken);
    // Unlike refreshAccessToken, a failed exchange does not read the body; the error carries only
    // the status.
    if (answer.statusCode < 200 || answer.statusCode > 299) {
        logger().error("OpenAI Pro/Plus token exchange failed with status " +
                       std::to_string(answer.statusCode) + ".");
        throw OpenAIProPlusAuthError::tokenExchangeFailed(answer.statusCode);
    }
    return TokenResponse::decode(answer.body);
}

TokenResponse OpenAIProPlusAuthManager::authorizeWithDeviceCode(const ProgressHandler& onProgress,
                                                                std::stop_token stopToken) {
    DeviceUserCodeResponse userCode = requestDeviceUserCode(stopToken);
    if (onProgress) {
        onProgress("OpenAI device login code: " + userCode.userCode);
    }
    open(endpoint("/codex/device"));

    // The code is good for the server's lifetime of it, or the limit when that is shorter or
    // unknown; the loop never outlives it.
    auto limit = services_.deviceCodeLimit;
    if (userCode.expiresIn) {
        // With a limit of 900 s and a server lifetime of 600 s, polling may last 600 s; without
        // expiresIn the full 900 s applies.
        limit = std::min(limit, std::chrono::seconds(*userCode.expiresIn));
    }
    const double deadline = now() + static_cast<double>(limit.count());
    // The wait between polls is fixed for the whole loop, taken once from the code answer.
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(userCode.pollWait());
    for (;;) {
        if (stopToken.stop_requested()) {
            throw CancellationError();
        }
        if (auto authorization = pollDeviceToken(userCode, stopToken)) {
            return exchangeDeviceAuthorization(*authorization, stopToken);
        }
        // Fails before sleeping when the next poll would come after the deadline. For example,
        // with a 5 s wait, now at 1597 and the deadline at 1600, 1602 passes it, so
        // deviceAuthorizationFailed is thrown.
        if (now() + std::chrono::duration<double>(wait).count() > deadline) {
            throw OpenAIProPlusAuthError::deviceAuthorizationFailed();
        }
        // A test sleeper replaces the real wait. A false result or a fired stopToken both end the
        // sign-in as cancelled.
        bool slept = services_.sleep ? services_.sleep(wait, stopToken) : realSleep(wait, stopToken);
        if (!slept || stopToken.stop_requested()) {
            throw CancellationError();
        }
    }
}

DeviceUserCodeResponse OpenAIProPlusAuthManager::requestDeviceUserCode(std::stop_token stopToken) {
    std::string body = JSONValue(JSONValue::Object{{"client_id", configuration().clientID}}).serialized();
    HttpAnswer answer = post(endpoint("/api/accounts/deviceauth/usercode"), deviceHeaders, body, stopToken);
    // Any non-2xx answer ends the device road; no status or body is kept.
    if (answer.statusCode < 200 || answer.statusCode > 299) {
        throw OpenAIProPlusAuthError::deviceAuthorizationFailed();
    }
    return DeviceUserCodeResponse::decode(answer.body);
}

std::optional<DeviceAuthorizationCodeResponse>
OpenAIProPlusAuthManager::pollDeviceToken(const DeviceUserCodeResponse& userCode, std::stop_token stopToken) {
    std::string body = JSONValue(JSONValue::Object{{"device_auth_id", userCode.deviceAuthID},
                                                   {"user_code", userCode.userCode}})
                           .serialized();
    HttpAnswer answer = post(endpoint("/api/accounts/deviceauth/token"), deviceHeaders, body, stopToken);
    if (answer.statusCode >= 200 && answer.statusCode <= 299) {
        return DeviceAuthorizationCodeResponse::decode(answer.body);
    }
    // 403 and 404 count as still pending: nullopt lets the loop wait and poll again, while any
    // other status ends the sign-in.
    if (answer.statusCode == 403 || answer.statusCode == 404) {
        return std::nullopt;
    }
    throw OpenAIProPlusAuthError::deviceAuthorizationFailed();
}

TokenResponse
OpenAIProPlusAuthManager::exchangeDeviceAuthorization(const DeviceAuthorizationCodeResponse& authorization,
                                                      std::stop_token stopToken) {
    // The code verifier comes from the poll answer, not from local PKCE codes. The redirect URI is
    // the issuer's own device callback, built through endpoint() like the other addresses.
    URLSearchParams form({{"grant_type", "authorization_code"},
                          {"code", authorization.authorizationCode},
                          {"redirect_uri", endpoint("/deviceauth/callback")},
                          {"client_id", configuration().clientID},
                          {"code_verifier", authorization.codeVerifier}});
    HttpAnswer answer = post(endpoint("/oauth/token"),
                             {{"Content-Type", "application/x-www-form-urlencoded"}}, form.body(), stopToken);
    // A failed exchange is reported like the browser road's, with only the status.
    if (answer.statusCode < 200 || answer.statusCode > 299) {
        throw OpenAIProPlusAuthError::tokenExchangeFailed(answer.statusCode);
    }
    return TokenResponse::decode(answer.body);
}

} // namespace DezodiduvOdar
