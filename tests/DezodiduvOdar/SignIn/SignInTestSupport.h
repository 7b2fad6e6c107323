#pragma once

#include "DezodiduvOdar/SignIn/OpenAIProPlusAuthManager.h"
#include "Platform/Secrets/InMemorySecretStore.h"
#include "Support/LoopbackServer.h"
#include "Support/RecordingLogger.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace TestSupport {

// An unsigned JSON web token carrying the payload.
std::string makeJWT(const nlohmann::json& payload);
// A token endpoint answer; absent members are left out.
std::string tokenAnswer(const std::string& accessToken, const std::optional<std::string>& refreshToken,
                        std::optional<int> expiresIn = 3600, const std::optional<std::string>& idToken = {});
// The fields of a form body, decoded.
std::map<std::string, std::string> formFields(const std::string& body);
// The query items of a URL, decoded, in order.
std::vector<std::pair<std::string, std::string>> queryItems(const std::string& url);

// What a loopback issuer hands out.
struct IssuerCodes {
    std::string authorizationCode = "c-1"; // in the browser's redirect back
    std::string tokenAnswer;               // the body of every token answer
    std::string userCode = "CODE-1455";    // the device sign-in's code shown to the user
    std::string deviceAuthID = "d";
    std::string deviceAuthorizationCode = "c";
    std::string deviceCodeVerifier = "v";
};
// An issuer's answer: the authorization page sends the browser back to its redirect_uri with
// the code and state, the token endpoint answers tokenAnswer, the device endpoints hand out
// the device codes at once; anything else is 404.
LoopbackResponse issuerAnswer(const RecordedRequest& request, const IssuerCodes& codes);

// Listens on a loopback port as another program holding it would, for the object's life.
class HeldPort {
public:
    explicit HeldPort(std::uint16_t port);
    ~HeldPort();
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    bool held() const { return socket_ >= 0; }

private:
    int socket_ = -1;
};

// Follows a browser's way from url: GET, then every redirect (at most 10). The last answer's
// status, and every address visited in order.
struct FollowedRedirects {
    int statusCode = 0;
    std::vector<std::string> visited;
};
FollowedRedirects followRedirects(const std::string& url);

// A sign-in manager against a loopback issuer, its session in an in-memory secret store under
// "com.vellicor.test", a settable wall clock and a recording logger.
struct SignInFixture {
    SignInFixture();
    ~SignInFixture();

    // Stores a session that expires secondsAhead from the fixture's now.
    void storeSession(double secondsAhead, const std::string& refreshToken = "rt-old",
                      std::optional<std::string> accountID = "acct-old",
                      std::optional<std::string> email = "old@example.com");
    std::optional<DezodiduvOdar::OpenAIProPlusAuthSession> secretStoreSession();
    std::vector<RecordedRequest> requestsTo(const std::string& path) const;

    LoopbackServer issuer;
    Platform::InMemorySecretStore secrets;
    RecordingLogger logger;
    std::atomic<double> now{1'800'000'000.0};
    DezodiduvOdar::OpenAIProPlusAuthManager::Services services;
    std::shared_ptr<DezodiduvOdar::OpenAIProPlusAuthManager> manager;
    // Builds manager from services (the constructor does with the defaults above).
    void makeManager();
};

inline constexpr const char* signInTestService = "com.vellicor.test";

} // namespace TestSupport
