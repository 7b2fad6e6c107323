// Sends one request through AIClient::sendRequest and prints what came back as one JSON object:
//
//   request_probe --catalog model-catalog.json --provider openai --model gpt-4o-mini --key KEY
//                 --instruction "Translate to French" [--selected TEXT] [--thinking low]
//                 [--stream] [--log]
//
// Point the catalog's endpoints at a recorded-traffic server (bench/replay_server) to run the
// adapters from the command line, or at real providers. "openai-pro-plus" takes its access token
// from --key. --log writes the client's log lines to standard error. Exit status: 0 for an
// answer, 1 for a failed request, 2 for wrong arguments.
//
// Measuring a long stream: start "replay_server --chat-deltas 20000" (about 6.6 MB), point the
// "openai" endpoint of a catalog copy at the URL it prints, and run the probe with --stream under
// "/usr/bin/time -v" (wall clock, maximum resident set size).
#include "DezodiduvOdar/AIClient.h"
#include "DezodiduvOdar/SharedModelCatalogStore.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusAuthError.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusCredentials.h"
#include "Platform/Http/CurlHttpTransport.h"

#include <cstdio>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>

using namespace DezodiduvOdar;

namespace {

class StandardErrorLogger final : public AILogger {
public:
    void info(const std::string& message) override { std::fprintf(stderr, "INFO %s\n", message.c_str()); }
    void error(const std::string& message) override { std::fprintf(stderr, "ERROR %s\n", message.c_str()); }
    using AILogger::error;
};

// The account token given on the command line, without a sign-in.
class FixedCredentialProvider final : public OpenAIProPlusCredentialProvider {
public:
    explicit FixedCredentialProvider(std::string accessToken) : accessToken_(std::move(accessToken)) {}
    OpenAIProPlusCredentials validCredentials(std::stop_token) override {
        return {accessToken_, std::nullopt};
    }

private:
    std::string accessToken_;
};

int usage(const std::string& problem) {
    std::cerr
        << "request_probe: " << problem << "\n"
        << "usage: request_probe --catalog FILE --provider ID --model MODEL --key KEY --instruction TEXT\n"
           "                     [--selected TEXT] [--thinking off|low|medium|high] [--stream] [--log]\n";
    return 2;
}

template <class Value> nlohmann::ordered_json optionalJSON(const std::optional<Value>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

} // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> options;
    bool stream = false;
    bool log = false;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--stream") {
            stream = true;
        } else if (argument == "--log") {
            log = true;
        } else if (argument.starts_with("--") && i + 1 < argc) {
            options[argument.substr(2)] = argv[++i];
        } else {
            return usage("unexpected argument " + argument);
        }
    }
    for (const char* required : {"catalog", "provider", "model", "key", "instruction"}) {
        if (!options.contains(required)) {
            return usage(std::string("--") + required + " is required");
        }
    }
    std::optional<ThinkingLevel> thinking;
    if (auto it = options.find("thinking"); it != options.end()) {
        thinking = thinkingLevelFromString(it->second);
        if (!thinking) {
            return usage("unknown thinking level " + it->second);
        }
    }
    std::optional<std::string> selected;
    if (auto it = options.find("selected"); it != options.end()) {
        selected = it->second;
    }

    try {
        SharedModelCatalogStore::shared().configure(options["catalog"]);
    } catch (const std::exception& error) {
        return usage("cannot use the catalog: " + describe(error));
    }
    if (options["provider"] == "openai-pro-plus") {
        OpenAIProPlusProviderRuntime::setCredentialProvider(
            std::make_shared<FixedCredentialProvider>(options["key"]));
    }

    StandardErrorLogger standardError;
    // In this process, so that a measurement of the probe (its peak memory) holds the transfer.
    AIClient client(Platform::CurlHttpTransport::shared(),
                    log ? static_cast<AILogger&>(standardError) : NoOpLogger::shared());
    std::size_t partials = 0;
    PartialResponseHandler onPartialResponse;
    if (stream) {
        onPartialResponse = [&partials](std::string_view) { ++partials; };
    }

    nlohmann::ordered_json report;
    int status = 0;
    try {
        AIRequestResult result = client.sendDetailedRequest(
            options["provider"], Uuid::generate(), options["model"], options["key"], options["instruction"],
            selected, std::nullopt, thinking, onPartialResponse);
        report["partials"] = partials;
        report["output"] = result.outputText;
        report["inputTokens"] = optionalJSON(result.usage.inputTokens);
        report["outputTokens"] = optionalJSON(result.usage.outputTokens);
        report["reasoningTokens"] = optionalJSON(result.usage.reasoningTokens);
        report["reasoningUsed"] = result.usage.reasoningUsed;
        report["stopReason"] = optionalJSON(result.stopReason);
        report["interrupted"] = result.interrupted;
    } catch (const std::exception& failure) {
        std::string userFacingMessage = describe(failure);
        if (const auto* clientError = dynamic_cast<const AIClientError*>(&failure)) {
            userFacingMessage = clientError->userFacingMessage();
        } else if (const auto* authError = dynamic_cast<const OpenAIProPlusAuthError*>(&failure)) {
            userFacingMessage = authError->userFacingMessage();
        }
        report["partials"] = partials;
        report["error"] = {{"description", describe(failure)}, {"userFacingMessage", userFacingMessage}};
        status = 1;
    }
    std::cout << report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
    return status;
}
