/*
 * Implements the request entry. It checks the provider id, takes thinking parameters from the
 * shared catalog, defuses the refusal test string in the selection and hands an AIRequestContext
 * to the provider. sendRequest is sendDetailedRequest reduced to its output text.
 */
#include "DezodiduvOdar/AIClient.h"
#include "DezodiduvOdar/AIProviderRegistry.h"
#include "DezodiduvOdar/SharedModelCatalogStore.h"

namespace DezodiduvOdar {

std::string AIClient::defusingRefusalTestString(std::string text) {
    // Each search resumes just past the inserted replacement, so replaced text is not scanned
    // again. Both constants have the same length, so the offsets stay valid. Example: two
    // occurrences are replaced in two passes, and then find returns npos.
    for (std::size_t at = text.find(refusalTestString); at != std::string::npos;
         at = text.find(refusalTestString, at + defusedRefusalTestString.size())) {
        text.replace(at, refusalTestString.size(), defusedRefusalTestString);
    }
    return text;
}

std::string
AIClient::sendRequest(const std::string& providerID, const Uuid& requestID, const std::string& model,
                      const std::string& apiKey, const std::string& instruction,
                      const std::optional<std::string>& selectedText, const std::optional<Bytes>& imageData,
                      std::optional<ThinkingLevel> thinkingLevel,
                      const PartialResponseHandler& onPartialResponse, std::stop_token stopToken) {
    // The interrupted flag, timing and usage are dropped, so a partial answer comes back as plain
    // text.
    return sendDetailedRequest(providerID, requestID, model, apiKey, instruction, selectedText, imageData,
                               thinkingLevel, onPartialResponse, std::move(stopToken))
        .outputText;
}

AIRequestResult AIClient::sendDetailedRequest(
    const std::string& providerID, const Uuid& requestID, const std::string& model, const std::string& apiKey,
    const std::string& instruction, const std::optional<std::string>& selectedText,
    const std::optional<Bytes>& imageData, std::optional<ThinkingLevel> thinkingLevel,
    const PartialResponseHandler& onPartialResponse, std::stop_token stopToken) {
    // The lookup comes first, so an unknown id throws before any catalog query or log line.
    const AIProvider* provider = AIProviderRegistry::shared().provider(providerID);
    if (!provider) {
        throw AIClientError::unknownProvider(providerID);
    }

    RequestParameters parameters;
    // Only a model for which the catalog returns thinking options gets parameters and the thinking
    // log line. Any other model is sent with an empty parameter set.
    if (auto options = SharedModelCatalogStore::shared().thinkingOptions(providerID, model)) {
        parameters = options->requestParameters(thinkingLevel);
        logger_.info("LLM request [provider=" + providerID + " model=" + model +
                     "] thinking=" + std::string(toString(options->resolvedLevel(thinkingLevel))));
    }

    // Only the selection is defused; the instruction is passed as it is.
    AIRequestContext context{
        .requestID = requestID,
        .model = model,
        .apiKey = apiKey,
        .instruction = instruction,
        .selectedText = selectedText ? std::optional<std::string>(defusingRefusalTestString(*selectedText))
                                     : std::nullopt,
        .imageData = imageData,
        .requestParameters = std::move(parameters),
    };
    // The provider receives this client to build and send its requests. Its exceptions reach the
    // caller unchanged.
    return provider->sendRequest(*this, context, onPartialResponse, std::move(stopToken));
}

} // namespace DezodiduvOdar
