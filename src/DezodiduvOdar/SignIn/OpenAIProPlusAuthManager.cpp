/*
 * Keeps the account session current. It reads the session from the session store, or from memory
 * when a renewal could not be stored, and renews it through the issuer's token endpoint once it
 * expires within refreshMargin seconds. Concurrent callers of validSession share one RefreshTask,
 * which runs on a detached thread: the thread posts a refresh-token grant through post(), saves
 * the renewed session and wakes every waiter with the session or the error. mutex_ guards the
 * in-memory session, the running task and a removal counter, which lets save() notice a Disconnect
 * that happened while a renewal was being stored.
 */
#include "DezodiduvOdar/SignIn/OpenAIProPlusAuthManager.h"

#include "DezodiduvOdar/AIClientError.h"
#include "DezodiduvOdar/GraphemeClusters.h"
#include "DezodiduvOdar/JSONValue.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusAuthError.h"
#include "DezodiduvOdar/URL.h"
#include "Platform/Crypto/OpenSSLCrypto.h"
#include "Platform/Http/HelperHttpTransport.h"
#include "Platform/Network/PosixTcpNetwork.h"

#include <condition_variable>
#include <thread>

namespace DezodiduvOdar {

namespace {

// Token and device answers are small; anything larger is not one of them.
constexpr std::size_t maximumAnswerSize = 1 << 20;

// Gathers one HTTP answer for post(): the status comes from the head and the body is appended
// chunk by chunk.
class AnswerCollector final : public Platform::HttpResponseHandler {
public:
    void onHead(const Platform::HttpResponseHead& head) override { statusCode = head.statusCode; }
    void onBody(std::string_view chunk) override {
        // A 1,048,000-byte body followed by a 600-byte chunk passes 1,048,576 and throws
        // invalidResponse instead of growing.
        if (body.size() + chunk.size() > maximumAnswerSize) {
            throw AIClientError::invalidResponse();
        }
        body.append(chunk);
    }
    // Stays 0 when no head arrived, which post() then rejects because it falls outside 100 to 999.
    int statusCode = 0;
    std::string body;
};

// Guards the process-wide manager slot returned by sharedManager(); shared() and setShared() both
// take it.
std::mutex sharedMutex;
std::shared_ptr<OpenAIProPlusAuthManager>& sharedManager() {
    static std::shared_ptr<OpenAIProPlusAuthManager> manager;
    return manager;
}

// Writes "nil" for an absent code or message, so log lines keep the same shape whether or not the
// server sent one.
std::string optionalForLog(const std::optional<std::string>& text) {
    return text ? *text : "nil";
}

bool isLoopbackHost(const std::string& host) {
    return host == "localhost" || host == "::1" || host.starts_with("127.");
}

} // namespace

// The one refresh in flight, awaited by every caller that found the session due.
struct OpenAIProPlusAuthManager::RefreshTask {
    std::mutex mutex;
    std::condition_variable_any finished;
    bool done = false;
    std::optional<OpenAIProPlusAuthSession> session;
    std::exception_ptr error;
};

std::shared_ptr<OpenAIProPlusAuthManager> OpenAIProPlusAuthManager::create(Services services,
                                                                           AILogger& logger) {
    return std::make_shared<OpenAIProPlusAuthManager>(std::move(services), logger);
}

OpenAIProPlusAuthManager::OpenAIProPlusAuthManager(Services services, AILogger& logger)
    : services_(std::move(services)), logger_(&logger) {
    if (!services_.http) {
        services_.http = &Platform::HelperHttpTransport::shared();
    }
    if (!services_.crypto) {
        services_.crypto = &Platform::OpenSSLCrypto::shared();
    }
    if (!services_.network) {
        services_.network = &Platform::PosixTcpNetwork::shared();
    }
}

std::shared_ptr<OpenAIProPlusAuthManager> OpenAIProPlusAuthManager::shared() {
    std::lock_guard lock(sharedMutex);
    return sharedManager();
}

void OpenAIProPlusAuthManager::setShared(std::shared_ptr<OpenAIProPlusAuthManager> manager) {
    std::lock_guard lock(sharedMutex);
    sharedManager() = std::move(manager);
}

void OpenAIProPlusAuthManager::setLogger(AILogger& logger) {
    logger_.store(&logger);
}

OpenAIProPlusAuthConfiguration OpenAIProPlusAuthManager::configuration() const {
    return services_.configuration ? services_.configuration() : OpenAIProPlusAuthConfiguration{};
}

// Trailing slashes are stripped first, so an issuer ending in "/" plus the path "/oauth/token"
// gives one slash, not two. The issuer is re-read from configuration() on each call and checked
// before every request.
std::string OpenAIProPlusAuthManager::endpoint(const std::string& path) const {
    std::string issuer = configuration().issuer;
    while (issuer.ends_with('/')) {
        issuer.pop_back();
    }
    auto url = URL::parse(issuer);
    // Tokens travel to the issuer: plain http only to this machine (test servers).
    if (!url || url->host.empty() || issuer.find_first_of("?#") != std::string::npos ||
        !(url->scheme == "https" || (url->scheme == "http" && isLoopbackHost(url->host)))) {
        throw OpenAIProPlusConfigurationError("The OpenAI Pro/Plus sign-in address \"" + issuer +
                                              "\" is not an https URL.");
    }
    return issuer + path;
}

double OpenAIProPlusAuthManager::now() const {
    if (services_.now) {
        return services_.now();
    }
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

OpenAIProPlusAuthManager::HttpAnswer OpenAIProPlusAuthManager::post(const std::string& url,
                                                                    Platform::HttpHeaders headers,
                                                                    std::string body,
                                                                    std::stop_token stopToken) const {
    Platform::HttpRequest request;
    request.url = url;
    request.method = "POST";
    request.headers = std::move(headers);
    request.body = std::move(body);
    // The request fails after 60 s without any data arriving, rather than after a fixed total
    // time.
    request.idleTimeout = std::chrono::seconds(60);
    AnswerCollector collector;
    try {
        services_.http->perform(request, collector, stopToken);
    } catch (const Platform::HttpError& error) {
        // A transport cancellation becomes CancellationError, the type that callers of the manager
        // see for a fired stopToken. Other HTTP errors pass through unchanged.
        if (error.kind() == Platform::HttpError::Kind::cancelled) {
            throw CancellationError();
        }
        throw;
    }
    // A stop that fired after the answer arrived still cancels, so a stopped caller never goes on
    // with a fresh token answer.
    if (stopToken.stop_requested()) {
        throw CancellationError();
    }
    if (collector.statusCode < 100 || collector.statusCode > 999) {
        throw AIClientError::invalidResponse();
    }
    return {collector.statusCode, std::move(collector.body)};
}

std::optional<OpenAIProPlusAuthSession> OpenAIProPlusAuthManager::storedSession() {
    {
        std::lock_guard lock(mutex_);
        // A renewal the store refused takes precedence over the store, which may still hold the
        // session with the spent refresh token.
        if (unsavedSession_) {
            return unsavedSession_;
        }
    }
    auto text = services_.sessionStore->read(logger());
    if (!text) {
        return std::nullopt;
    }
    try {
        return OpenAIProPlusAuthSession::decode(*text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> OpenAIProPlusAuthManager::connectionSummary() {
    auto session = storedSession();
    if (!session) {
        return std::nullopt;
    }
    // An empty e-mail or account id is skipped like a missing one; with neither, the summary is
    // the fixed text "Connected".
    if (session->email && !session->email->empty()) {
        return session->email;
    }
    if (session->accountID && !session->accountID->empty()) {
        return session->accountID;
    }
    return "Connected";
}

bool OpenAIProPlusAuthManager::disconnect() {
    if (!services_.sessionStore->remove(logger())) {
        // The store still holds the session: it stays in use, as does one kept in memory.
        logger().error("The OpenAI Pro/Plus session was not removed; it stays connected.");
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        // Counting removals lets a save() that began before this Disconnect notice it and not keep
        // its session in memory.
        ++removals_;
        unsavedSession_.reset();
    }
    logger().info("Disconnected OpenAI Pro/Plus session.");
    return true;
}

bool OpenAIProPlusAuthManager::save(const OpenAIProPlusAuthSession& session, Unsaved unsaved) {
    // The removal count is read before the store write, so a Disconnect that lands during the
    // write shows up as a changed count afterwards.
    std::uint64_t removalsBefore = 0;
    {
        std::lock_guard lock(mutex_);
        removalsBefore = removals_;
    }
    std::string text;
    bool stored = false;
    try {
        text = session.encoded();
        stored = services_.sessionStore->save(text, logger());
    } catch (const std::exception&) {
        logger().error("Failed to encode OpenAI Pro/Plus OAuth session.");
    }
    std::lock_guard lock(mutex_);
    // When stored, the store becomes the source again and any earlier in-memory session is
    // dropped. When not stored, a Disconnect in the meantime wins over keptInMemory, and
    // Unsaved::dropped keeps nothing either way.
    if (stored) {
        unsavedSession_.reset();
    } else if (removals_ != removalsBefore) {
        // A Disconnect removed the session meanwhile: a renewal of it must not bring it back.
        logger().info("Dropped a renewed OpenAI Pro/Plus session: the account was disconnected.");
    } else if (unsaved == Unsaved::keptInMemory) {
        // A rotated refresh token is spent on the server: without it the next refresh would
        // fail, so it stays in use from memory for the rest of the process.
        unsavedSession_ = session;
        logger().error("Failed to store the OpenAI Pro/Plus OAuth session; it is kept in memory until "
                       "Vellicor quits.");
    }
    return stored;
}

OpenAIProPlusAuthSession OpenAIProPlusAuthManager::validSession(std::stop_token stopToken) {
    auto session = storedSession();
    if (!session) {
        throw OpenAIProPlusAuthError::notConnected();
    }
    // Fast path without the shared task: a session expiring more than 30 s from now is returned as
    // stored. For example, expiresAt 1040 with now 1000 returns at once, while expiresAt 1020
    // waits for a refresh.
    if (session->expiresAt > now() + refreshMargin) {
        return *session;
    }
    std::shared_ptr<RefreshTask> task = sharedRefresh();
    std::unique_lock lock(task->mutex);
    // The stop-token wait returns false only when stopToken fired before the task was done. This
    // caller then leaves, but the refresh thread keeps running for the others.
    if (!task->finished.wait(lock, stopToken, [&] { return task->done; })) {
        throw CancellationError();
    }
    // Every waiter of the same task rethrows the same stored exception, so a rejected refresh
    // token reaches them all.
    if (task->error) {
        std::rethrow_exception(task->error);
    }
    return *task->session;
}

OpenAIProPlusCredentials OpenAIProPlusAuthManager::validCredentials(std::stop_token stopToken) {
    OpenAIProPlusAuthSession session = validSession(std::move(stopToken));
    return {session.accessToken, session.accountID};
}

std::shared_ptr<OpenAIProPlusAuthManager::RefreshTask> OpenAIProPlusAuthManager::sharedRefresh() {
    std::lock_guard lock(mutex_);
    // Joins the refresh already in flight, so concurrent callers cause one token request, not one
    // each.
    if (refreshTask_) {
        return refreshTask_;
    }
    auto task = std::make_shared<RefreshTask>();
    refreshTask_ = task;
    // Its own thread: a caller that gives up waiting does not end the refresh others await.
    std::thread([weak = weak_from_this(), task] {
        std::optional<OpenAIProPlusAuthSession> session;
        std::exception_ptr error;
        // The locked pointer keeps the manager alive until runRefresh ends. A manager already
        // destroyed when the thread starts gives its waiters CancellationError.
        if (auto self = weak.lock()) {
            try {
                session = self->runRefresh();
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard managerLock(self->mutex_);
            // The task slot is cleared only after runRefresh has saved its result, so a later
            // caller starts a new task whose runRefresh re-reads the renewed session. The manager
            // lock is released before the task lock is taken, so the two are never held together.
            self->refreshTask_.reset();
        } else {
            error = std::make_exception_ptr(CancellationError());
        }
        {
            std::lock_guard taskLock(task->mutex);
            task->session = std::move(session);
            task->error = error;
            task->done = true;
        }
        task->finished.notify_all();
    }).detach();
    return task;
}

OpenAIProPlusAuthSession OpenAIProPlusAuthManager::runRefresh() {
    auto session = storedSession();
    if (!session) {
        throw OpenAIProPlusAuthError::notConnected();
    }
    // Checked again on the refresh thread: a caller may have joined just as an earlier refresh
    // ended, and then no second token request is sent.
    if (session->expiresAt > now() + refreshMargin) {
        return *session; // renewed meanwhile by a refresh that just ended
    }
    return refreshSession(*session);
}

OpenAIProPlusAuthSession OpenAIProPlusAuthManager::refreshSession(const OpenAIProPlusAuthSession& session) {
    logger().info("Refreshing OpenAI Pro/Plus access token.");
    TokenResponse tokens = refreshAccessToken(session.refreshToken);
    // The expiry is measured from when the answer arrived. With no expiresIn it defaults to 3600
    // s, so an answer at 1000 gives expiresAt 4600.
    double answeredAt = now();
    const std::string claimKey = configuration().claimKey;
    OpenAIProPlusAuthSession renewed;
    renewed.refreshToken =
        (tokens.refreshToken && !tokens.refreshToken->empty()) ? *tokens.refreshToken : session.refreshToken;
    renewed.accessToken = tokens.accessToken;
    renewed.expiresAt = answeredAt + static_cast<double>(tokens.expiresIn.value_or(3600));
    auto accountID = extractAccountID(tokens, claimKey);
    // The account id and e-mail fall back to the previous session's when the new tokens carry none
    // under the configured claim key.
    renewed.accountID = accountID ? accountID : session.accountID;
    auto email = extractEmail(tokens, claimKey);
    renewed.email = email ? email : session.email;
    // The renewed session is returned even when the store refused it; keptInMemory then keeps it
    // in use from memory.
    save(renewed, Unsaved::keptInMemory);
    logger().info("Refreshed OpenAI Pro/Plus access token.");
    return renewed;
}

TokenResponse OpenAIProPlusAuthManager::refreshAccessToken(const std::string& refreshToken,
                                                           std::stop_token stopToken) {
    URLSearchParams form({{"grant_type", "refresh_token"},
                          {"refresh_token", refreshToken},
                          {"client_id", configuration().clientID}});
    HttpAnswer answer = post(endpoint("/oauth/token"),
                             {{"Content-Type", "application/x-www-form-urlencoded"}}, form.body(), stopToken);
    if (answer.statusCode >= 200 && answer.statusCode <= 299) {
        return TokenResponse::decode(answer.body);
    }
    // A non-2xx answer's body is read as an OAuth error to get its code and message for the log
    // and the thrown error.
    OAuthErrorBody error = parseOAuthError(answer.body);
    if (error.message) {
        // A server's text reaches log and status lines: at most a few hundred characters.
        std::string_view kept = graphemeClusterPrefix(*error.message, AIClientError::maximumMessageLength);
        if (kept.size() < error.message->size()) {
            error.message = std::string(kept) + "\u2026";
        }
    }
    logger().error("OpenAI Pro/Plus token refresh failed with status " + std::to_string(answer.statusCode) +
                   " code=" + optionalForLog(error.code) + " message=" + optionalForLog(error.message) + ".");
    // Only a 400 or 401 with a code that refreshTokenRejectionFromErrorCode recognises counts as a
    // refused refresh token. For example, a 500 with the same code becomes tokenRefreshFailed.
    if ((answer.statusCode == 400 || answer.statusCode == 401) && error.code) {
        if (auto rejection = refreshTokenRejectionFromErrorCode(*error.code)) {
            throw OpenAIProPlusAuthError::refreshTokenRejected(*rejection, *error.code);
        }
    }
    throw OpenAIProPlusAuthError::tokenRefreshFailed(answer.statusCode, error.code, error.message);
}

} // namespace DezodiduvOdar
