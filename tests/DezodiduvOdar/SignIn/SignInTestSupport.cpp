/*
 * Provides the helpers the sign-in tests share. One group builds unsigned JWTs and token-endpoint
 * bodies, and another decodes form and query strings. A scripted loopback issuer answers the
 * authorize, token and device endpoints, a socket can hold a port busy, and a real HTTP client
 * follows redirect chains. The fixture wires a manager to the loopback issuer, an in-memory secret
 * store and an atomic clock that tests can move.
 */
#include "DezodiduvOdar/SignIn/SignInTestSupport.h"

#include "DezodiduvOdar/Base64.h"
#include "DezodiduvOdar/URL.h"
#include "Platform/Http/CurlHttpTransport.h"
#include "Support/StoredSecrets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TestSupport {

using DezodiduvOdar::OpenAIProPlusAuthSession;

namespace {

std::string base64URL(const std::string& text) {
    return DezodiduvOdar::base64URLEncoded(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Splits on '&', then at the first '=', so "a=b=c" gives ("a", "b=c"). An item without '=' gets an
// empty value, and "&&" yields an empty pair. Decoding after splitting keeps escaped '&' and '='
// inside names and values.
std::vector<std::pair<std::string, std::string>> decodePairs(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view item = text.substr(start, end - start);
        std::size_t equals = item.find('=');
        pairs.emplace_back(DezodiduvOdar::percentDecoded(item.substr(0, equals)),
                           equals == std::string_view::npos
                               ? std::string()
                               : DezodiduvOdar::percentDecoded(item.substr(equals + 1)));
        // When end is the text's size, start moves past it and the loop stops, so a trailing '&'
        // adds no pair.
        start = end + 1;
    }
    return pairs;
}

} // namespace

std::string makeJWT(const nlohmann::json& payload) {
    // The signature piece is a fixed string and the header names no algorithm, so these tokens
    // only serve payload parsing.
    return base64URL(R"({"alg":"none","typ":"JWT"})") + "." + base64URL(payload.dump()) + ".c2ln";
}

std::string tokenAnswer(const std::string& accessToken, const std::optional<std::string>& refreshToken,
                        std::optional<int> expiresIn, const std::optional<std::string>& idToken) {
    // token_type is always Bearer; each optional member appears only when given.
    nlohmann::json body{{"access_token", accessToken}, {"token_type", "Bearer"}};
    if (refreshToken) {
        body["refresh_token"] = *refreshToken;
    }
    if (expiresIn) {
        body["expires_in"] = *expiresIn;
    }
    if (idToken) {
        body["id_token"] = *idToken;
    }
    return body.dump();
}

LoopbackResponse issuerAnswer(const RecordedRequest& request, const IssuerCodes& codes) {
    if (request.target.starts_with("/oauth/authorize?")) {
        std::map<std::string, std::string> query;
        // Repeated names keep their last value; a missing redirect_uri becomes empty, leaving a
        // Location that starts at "?code=".
        for (auto& [name, value] : queryItems(request.target)) {
            query[name] = value;
        }
        return LoopbackResponse(302).header(
            "Location", query["redirect_uri"] +
                            "?code=" + DezodiduvOdar::percentEncodeQueryValue(codes.authorizationCode) +
                            "&state=" + DezodiduvOdar::percentEncodeQueryValue(query["state"]));
    }
    // Targets are compared exactly, so a token request carrying a query string falls through to
    // 404.
    if (request.target == "/oauth/token") {
        return LoopbackResponse::json(200, codes.tokenAnswer);
    }
    if (request.target == "/api/accounts/deviceauth/usercode") {
        return LoopbackResponse::json(200, nlohmann::json{{"device_auth_id", codes.deviceAuthID},
                                                          {"user_code", codes.userCode},
                                                          {"interval", "5"}}
                                               .dump());
    }
    if (request.target == "/api/accounts/deviceauth/token") {
        return LoopbackResponse::json(200,
                                      nlohmann::json{{"authorization_code", codes.deviceAuthorizationCode},
                                                     {"code_verifier", codes.deviceCodeVerifier}}
                                          .dump());
    }
    return LoopbackResponse(404);
}

HeldPort::HeldPort(std::uint16_t port) {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The socket listens with a backlog of 1 but never accepts, so the port stays taken. When bind
    // or listen fails, for example because the port is already in use, the socket is closed and
    // held() reports false.
    int on = 1; // earlier sign-ins may have left connections in TIME_WAIT; a live listener still wins
    ::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket_, 1) != 0) {
        ::close(socket_);
        socket_ = -1;
    }
}

HeldPort::~HeldPort() {
    if (socket_ >= 0) {
        ::close(socket_);
    }
}

std::map<std::string, std::string> formFields(const std::string& body) {
    std::map<std::string, std::string> fields;
    for (auto& [name, value] : decodePairs(body)) {
        // A repeated field keeps its last value.
        fields[name] = value;
    }
    return fields;
}

std::vector<std::pair<std::string, std::string>> queryItems(const std::string& url) {
    std::size_t question = url.find('?');
    // Everything after the first '?' is decoded; a '#' fragment would stay in the last value.
    return question == std::string::npos ? std::vector<std::pair<std::string, std::string>>{}
                                         : decodePairs(std::string_view(url).substr(question + 1));
}

FollowedRedirects followRedirects(const std::string& url) {
    class HeadReader final : public Platform::HttpResponseHandler {
    public:
        void onHead(const Platform::HttpResponseHead& head) override {
            statusCode = head.statusCode;
            for (const auto& [name, value] : head.headers) {
                // Only these two spellings of the header are seen; with several, the last one
                // wins.
                if (name == "Location" || name == "location") {
                    location = value;
                }
            }
        }
        void onBody(std::string_view) override {}
        int statusCode = 0;
        std::optional<std::string> location;
    };
    FollowedRedirects followed;
    std::string next = url;
    // Each address is recorded before it is requested, so visited ends with the last answer's
    // address. The chain stops at a non-3xx status or at a 3xx without Location. After ten hops
    // the last status is returned even if it is a redirect.
    for (int hop = 0; hop < 10; ++hop) {
        followed.visited.push_back(next);
        Platform::HttpRequest request;
        request.url = next;
        request.method = "GET";
        request.idleTimeout = std::chrono::seconds(10);
        HeadReader reader;
        Platform::CurlHttpTransport::shared().perform(request, reader, {});
        followed.statusCode = reader.statusCode;
        if (reader.statusCode < 300 || reader.statusCode > 399 || !reader.location) {
            break;
        }
        next = *reader.location;
    }
    return followed;
}

SignInFixture::SignInFixture() {
    services.sessionStore =
        std::make_shared<DezodiduvOdar::SecretStoreSessionStore>(signInTestService, secrets);
    // The issuer URL is captured once, at construction; the clock is read through the atomic so a
    // test can move time between calls.
    services.configuration = [url = issuer.url("")] {
        DezodiduvOdar::OpenAIProPlusAuthConfiguration configuration;
        configuration.issuer = url;
        return configuration;
    };
    services.now = [this] { return now.load(); };
    services.port = 0;
    // Subclasses that replace services afterwards must call makeManager again, as the
    // cached-session test does.
    makeManager();
}

SignInFixture::~SignInFixture() = default;

void SignInFixture::makeManager() {
    manager = DezodiduvOdar::OpenAIProPlusAuthManager::create(services, logger);
}

void SignInFixture::storeSession(double secondsAhead, const std::string& refreshToken,
                                 std::optional<std::string> accountID, std::optional<std::string> email) {
    // The access token is always "at-old". A negative secondsAhead stores an already expired
    // session: with now at 1.8e9 and -60, it expired 60 seconds before.
    OpenAIProPlusAuthSession session{refreshToken, "at-old", now.load() + secondsAhead, std::move(accountID),
                                     std::move(email)};
    putSecret(secrets, signInTestService, DezodiduvOdar::openAIProPlusSessionAccount, session.encoded());
}

std::optional<OpenAIProPlusAuthSession> SignInFixture::secretStoreSession() {
    // Reads the raw stored item, bypassing the manager, so a test sees exactly what was written.
    auto text = storedSecret(secrets, signInTestService, DezodiduvOdar::openAIProPlusSessionAccount);
    if (!text) {
        return std::nullopt;
    }
    return OpenAIProPlusAuthSession::decode(*text);
}

std::vector<RecordedRequest> SignInFixture::requestsTo(const std::string& path) const {
    std::vector<RecordedRequest> matching;
    for (auto& request : issuer.requests()) {
        // Exact match: a path without its query string will not match authorize requests.
        if (request.target == path) {
            matching.push_back(request);
        }
    }
    return matching;
}

} // namespace TestSupport
