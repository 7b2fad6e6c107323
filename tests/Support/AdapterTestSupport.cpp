/*
 * Helpers for tests of the request adapters: they filter and parse what a loopback server
 * recorded, build request contexts, and fake the credential source. FakeCredentialProvider answers
 * its fixed credentials or rethrows its stored error, counting each call. ScopedCredentialProvider
 * swaps the process-wide provider in its constructor and puts the saved one back in its
 * destructor, so scopes must end in reverse order of their start.
 */
#include "Support/AdapterTestSupport.h"

#include <algorithm>

namespace TestSupport {

namespace {

std::string lowercased(std::string text) {
    // Goes through unsigned char so that bytes above 127 do not reach std::tolower as negative
    // values.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

std::vector<std::string> sentHeaderNames(const RecordedRequest& request) {
    std::vector<std::string> names;
    for (const auto& [name, value] : request.headers) {
        std::string lower = lowercased(name);
        if (lower == "host" || lower == "content-length" || (lower == "accept" && value == "*/*") ||
            (lower == "user-agent" && value == "Vellicor") ||
            (lower == "accept-encoding" && value == "identity")) {
            continue;
        }
        names.push_back(name);
    }
    return names;
}

nlohmann::json jsonBody(const RecordedRequest& request) {
    // Throws when the body is not valid JSON.
    return nlohmann::json::parse(request.body);
}

DezodiduvOdar::AIRequestContext requestContext(std::string model, std::string apiKey, std::string instruction,
                                               std::optional<std::string> selectedText,
                                               std::optional<DezodiduvOdar::Bytes> imageData,
                                               DezodiduvOdar::RequestParameters parameters) {
    // A new requestID is generated on every call, so two contexts built from the same arguments
    // still differ.
    return DezodiduvOdar::AIRequestContext{
        .requestID = DezodiduvOdar::Uuid::generate(),
        .model = std::move(model),
        .apiKey = std::move(apiKey),
        .instruction = std::move(instruction),
        .selectedText = std::move(selectedText),
        .imageData = std::move(imageData),
        .requestParameters = std::move(parameters),
    };
}

DezodiduvOdar::OpenAIProPlusCredentials FakeCredentialProvider::validCredentials(std::stop_token) {
    // The call is counted before the failure is thrown, so failing calls are counted too; the stop
    // token is not looked at.
    ++calls_;
    if (failure_) {
        std::rethrow_exception(failure_);
    }
    return credentials_;
}

ScopedCredentialProvider::ScopedCredentialProvider(
    std::shared_ptr<DezodiduvOdar::OpenAIProPlusCredentialProvider> provider)
    : previous_(DezodiduvOdar::OpenAIProPlusProviderRuntime::credentialProvider()) {
    DezodiduvOdar::OpenAIProPlusProviderRuntime::setCredentialProvider(std::move(provider));
}

ScopedCredentialProvider::~ScopedCredentialProvider() {
    DezodiduvOdar::OpenAIProPlusProviderRuntime::setCredentialProvider(std::move(previous_));
}

} // namespace TestSupport
