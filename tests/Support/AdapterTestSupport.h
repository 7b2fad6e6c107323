#pragma once

#include "DezodiduvOdar/AIClientError.h"
#include "DezodiduvOdar/AIRequestTypes.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusCredentials.h"
#include "Support/LoopbackServer.h"

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace TestSupport {

// The names of the header fields a request was sent with, in order, without those the transport
// adds by itself (Host, Content-Length, the default "Accept: */*", "Accept-Encoding: identity"
// and "User-Agent: Vellicor").
std::vector<std::string> sentHeaderNames(const RecordedRequest& request);

nlohmann::json jsonBody(const RecordedRequest& request);

// Runs a request that must fail and answers the client error it failed with.
template <class Request> DezodiduvOdar::AIClientError clientErrorOf(Request&& request) {
    try {
        request();
    } catch (const DezodiduvOdar::AIClientError& error) {
        return error;
    }
    throw std::runtime_error("the request did not fail");
}

// A request context with a fresh id and everything else as given.
DezodiduvOdar::AIRequestContext requestContext(std::string model, std::string apiKey, std::string instruction,
                                               std::optional<std::string> selectedText = std::nullopt,
                                               std::optional<DezodiduvOdar::Bytes> imageData = std::nullopt,
                                               DezodiduvOdar::RequestParameters parameters = {});

// A credential source for the ChatGPT-account provider that answers fixed credentials, or
// throws a given error, and counts its calls.
class FakeCredentialProvider final : public DezodiduvOdar::OpenAIProPlusCredentialProvider {
public:
    explicit FakeCredentialProvider(DezodiduvOdar::OpenAIProPlusCredentials credentials)
        : credentials_(std::move(credentials)) {}
    explicit FakeCredentialProvider(std::exception_ptr failure) : failure_(std::move(failure)) {}

    DezodiduvOdar::OpenAIProPlusCredentials validCredentials(std::stop_token) override;
    int calls() const { return calls_; }

private:
    DezodiduvOdar::OpenAIProPlusCredentials credentials_;
    std::exception_ptr failure_;
    std::atomic<int> calls_{0};
};

// Puts a credential source into the process-wide runtime for its lifetime, then restores the
// previous one.
class ScopedCredentialProvider {
public:
    explicit ScopedCredentialProvider(
        std::shared_ptr<DezodiduvOdar::OpenAIProPlusCredentialProvider> provider);
    ~ScopedCredentialProvider();
    ScopedCredentialProvider(const ScopedCredentialProvider&) = delete;
    ScopedCredentialProvider& operator=(const ScopedCredentialProvider&) = delete;

private:
    std::shared_ptr<DezodiduvOdar::OpenAIProPlusCredentialProvider> previous_;
};

} // namespace TestSupport
