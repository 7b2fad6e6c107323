/*
 * Sends requests in the Responses streaming format, using credentials from the runtime's
 * credential provider, and reads the server-sent events. send fetches valid credentials and builds
 * a body with the system prompt as "instructions" and the user prompt plus an optional image as
 * input. It always streams, and drops partial text when the caller gave no handler.
 * decodeStreamingEvent maps each event type to a streaming event: text deltas update, error and
 * failed events fail, and completed or incomplete events end the answer with usage read where it
 * decodes. Any other type is ignored.
 */
#include "DezodiduvOdar/Adapters/OpenAIResponsesAdapter.h"

#include "DezodiduvOdar/Adapters/OpenAIChatResponseBody.h"
#include "DezodiduvOdar/Adapters/StreamedResult.h"
#include "DezodiduvOdar/Adapters/WireDecoding.h"
#include "DezodiduvOdar/Base64.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusAuthError.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusCredentials.h"

namespace DezodiduvOdar {

namespace {

using StreamingEvent = AIClient::StreamingEvent;

const Wire::Json* objectMember(const Wire::Json& object, std::string_view key) {
    // Gives null when the value is not an object, or when the member is missing or not an object.
    if (!object.is_object()) {
        return nullptr;
    }
    auto it = object.find(key);
    return (it != object.end() && it->is_object()) ? &*it : nullptr;
}

// The server's message of an error event: at the top level (as documented) or nested under
// "error" (as servers send it).
std::string errorEventMessage(const Wire::Json& event) {
    // The top-level message wins when both forms are present; with neither, the message is empty.
    if (const std::string* message = Wire::lenientOptionalString(event, "message")) {
        return *message;
    }
    if (const Wire::Json* error = objectMember(event, "error")) {
        if (const std::string* message = Wire::lenientOptionalString(*error, "message")) {
            return *message;
        }
    }
    return {};
}

// The usage of a completed or incomplete response; throws when it does not decode.
AIUsage responseUsage(const Wire::Json& event) {
    const Wire::Json* response = Wire::optionalMember(event, "response");
    if (!response) {
        // An event without "response" reports empty usage; a "response" that is not an object
        // throws.
        return AIUsage{};
    }
    const Wire::Json* usage = Wire::optionalMember(Wire::requireObject(*response), "usage");
    return usage ? OpenAIChatResponseBody::Usage::decode(*usage).aiUsage() : AIUsage{};
}

} // namespace

OpenAIResponsesAdapter::OpenAIResponsesAdapter(std::string providerID, URL endpoint)
    : providerID_(std::move(providerID)), endpoint_(std::move(endpoint)) {}

AIRequestResult OpenAIResponsesAdapter::send(AIClient& client, const AIRequestContext& context,
                                             const PartialResponseHandler& onPartialResponse,
                                             std::stop_token stopToken) const {
    std::shared_ptr<OpenAIProPlusCredentialProvider> source =
        OpenAIProPlusProviderRuntime::credentialProvider();
    // With no credential provider registered, nothing is sent.
    if (!source) {
        throw OpenAIProPlusAuthError::notConnected();
    }
    OpenAIProPlusCredentials credentials = source->validCredentials(stopToken);
    // A stop requested while the credentials were being fetched cancels the call before any
    // request is built.
    if (stopToken.stop_requested()) {
        throw CancellationError();
    }

    // The lowercase request ID serves as both the prompt cache key and the session_id header, so
    // both name the same session.
    const std::string sessionID = context.requestID.lowercaseString();
    AIClient::Prompts prompts = AIClient::buildPrompts(context.instruction, context.selectedText);
    // The user prompt goes in as input text, while the system prompt travels separately as
    // "instructions".
    JSONValue::Array content{
        JSONValue::Object{{"type", "input_text"}, {"text", std::move(prompts.userPrompt)}}};
    if (context.imageData) {
        content.push_back(
            JSONValue::Object{{"type", "input_image"},
                              {"image_url", "data:image/png;base64," + base64Encoded(*context.imageData)}});
    }
    // "stream" is always true, so this format is read as a stream even when the caller asked for a
    // plain request.
    JSONValue::Object body{
        {"model", context.model},
        {"store", false},
        {"stream", true},
        {"instructions", std::move(prompts.systemPrompt)},
        {"input", JSONValue::Array{JSONValue::Object{{"role", "user"}, {"content", std::move(content)}}}},
        {"text", JSONValue::Object{{"verbosity", "medium"}}},
        {"prompt_cache_key", sessionID},
        {"tool_choice", "auto"},
        {"parallel_tool_calls", true},
    };
    // context.requestParameters are applied through encodeRequestBody after these fields are set.
    std::string encoded = AIClient::encodeRequestBody(JSONValue(std::move(body)), context.requestParameters);

    Platform::HttpHeaders headers{
        {"Authorization", "Bearer " + credentials.accessToken},
        {"Content-Type", "application/json"},
        {"Accept", "text/event-stream"},
        {"originator", "vellicor"},
        {"User-Agent", "Vellicor/1"},
        {"session_id", sessionID},
    };
    // The account header is sent only when an account ID is present and not empty.
    if (credentials.accountID && !credentials.accountID->empty()) {
        headers.emplace_back("chatgpt-account-id", *credentials.accountID);
    }
    Platform::HttpRequest request =
        AIClient::makeRequest(endpoint_.text, std::move(encoded), std::move(headers));

    AIClient::StreamingRequestDiagnostics diagnostics{providerID_, context.model, context.requestID};
    // A static no-op handler outlives the call, so the client always streams and partial text is
    // dropped when the caller passed no handler.
    static const PartialResponseHandler dropPartials = [](std::string_view) {};
    // Only "response.completed" (or "response.incomplete") ends an answer in this format.
    return streamedResult(client.performStreamingRequest(
        request, diagnostics, &decodeStreamingEvent, onPartialResponse ? onPartialResponse : dropPartials,
        std::move(stopToken), AIClient::DoneMarker::endsReadingOnly));
}

StreamingEvent OpenAIResponsesAdapter::decodeStreamingEvent(std::string_view payload) {
    Wire::Json event = Wire::parse(payload);
    // A payload without a string "type" is ignored rather than failing the stream.
    const std::string* type = Wire::lenientOptionalString(event, "type");
    if (!type) {
        return StreamingEvent::ignore();
    }
    if (*type == "response.output_text.delta") {
        const std::string* delta = Wire::lenientOptionalString(event, "delta");
        // A delta event without a string delta is ignored.
        return delta ? StreamingEvent::update(*delta) : StreamingEvent::ignore();
    }
    if (*type == "error") {
        return StreamingEvent::failure(errorEventMessage(event));
    }
    if (*type == "response.failed") {
        const Wire::Json* response = objectMember(event, "response");
        // The message is read from response.error.message; when any step is missing, the message
        // is empty.
        const Wire::Json* error = response ? objectMember(*response, "error") : nullptr;
        const std::string* message = error ? Wire::lenientOptionalString(*error, "message") : nullptr;
        return StreamingEvent::failure(message ? *message : std::string());
    }
    if (*type == "response.completed") {
        // The answer's end, even when its usage is unreadable.
        std::optional<AIUsage> usage;
        try {
            // Usage that fails to decode is swallowed and leaves the usage empty, while the event
            // still completes the answer.
            usage = responseUsage(event);
        } catch (const std::exception&) {
        }
        return StreamingEvent::completed(std::nullopt, std::move(usage));
    }
    if (*type == "response.incomplete") {
        // The server cut the answer short (an output limit, a content filter): whatever came is
        // partial, so the stream ends as interrupted even when its usage is unreadable.
        std::optional<std::string> reason;
        // The reason comes from response.incomplete_details.reason and stays none when any step is
        // missing or is not of the expected type.
        if (const Wire::Json* response = objectMember(event, "response")) {
            if (const Wire::Json* details = objectMember(*response, "incomplete_details")) {
                if (const std::string* text = Wire::lenientOptionalString(*details, "reason")) {
                    reason = *text;
                }
            }
        }
        std::optional<AIUsage> usage;
        try {
            usage = responseUsage(event);
        } catch (const std::exception&) {
        }
        // Ends the stream as interrupted, carrying the reason when one was given.
        return StreamingEvent::incompleteEnd(std::move(reason), std::move(usage));
    }
    // Every other event type is ignored.
    return StreamingEvent::ignore();
}

} // namespace DezodiduvOdar
