#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace DezodiduvOdar {

// What one request through the ChatGPT account needs: the bearer token and, when the account
// has one, its id (sent as "chatgpt-account-id").
struct OpenAIProPlusCredentials {
    std::string accessToken;
    std::optional<std::string> accountID;

    friend bool operator==(const OpenAIProPlusCredentials&, const OpenAIProPlusCredentials&) = default;
};

// A source of valid credentials for the stored account session. Implementations are shared
// objects used from any thread.
class OpenAIProPlusCredentialProvider {
public:
    virtual ~OpenAIProPlusCredentialProvider() = default;

    // Credentials of the stored session, refreshed first when the session is about to expire.
    // Runs on the calling (worker) thread and may wait for a refresh shared with other callers.
    // Throws OpenAIProPlusAuthError (notConnected without a session; refresh failures as they
    // come) and CancellationError once stopToken fires while waiting; a cancelled caller does
    // not cancel a refresh that others share.
    virtual OpenAIProPlusCredentials validCredentials(std::stop_token stopToken) = 0;
};

// The process-wide credential source of the ChatGPT-account provider. The Responses adapter
// reads it once per request; empty means not connected. The application assigns the sign-in
// manager at start-up; tests and probes may put their own source in.
class OpenAIProPlusProviderRuntime {
public:
    OpenAIProPlusProviderRuntime() = delete;

    static std::shared_ptr<OpenAIProPlusCredentialProvider> credentialProvider();
    static void setCredentialProvider(std::shared_ptr<OpenAIProPlusCredentialProvider> provider);
};

} // namespace DezodiduvOdar
