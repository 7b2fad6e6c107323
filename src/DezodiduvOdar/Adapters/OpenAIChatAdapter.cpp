#include "DezodiduvOdar/Adapters/OpenAIChatAdapter.h"

#include "DezodiduvOdar/Adapters/OpenAIChatResponseBody.h"
#include "DezodiduvOdar/Adapters/StreamedResult.h"
#include "DezodiduvOdar/Adapters/WireDecoding.h"
#include "DezodiduvOdar/Base64.h"
#include "DezodiduvOdar/TextUtilities.h"

namespace DezodiduvOdar {

namespace {

JSONValue userContent(const std::string& userPrompt, const std::optional<Bytes>& imageData) {
    if (!imageData) {
        return JSONValue(userPrompt);
    }
    JSONValue::Object textPart{{"type", "text"}, {"text", userPrompt}};
    JSONValue::Object imagePart{
        {"type", "image_url"},
        {"image_url", JSONValue::Object{{"url", "data:image/png;base64," + base64Encoded(*imageData)}}}};
    return JSONValue::Array{JSONValue(std::move(textPart)), JSONValue(std::move(imagePart))};
}

// The ends a chunk's choices carry, read without decoding the rest of it.
struct ChunkEnd {
    bool ended = false;
    bool cutShort = false;
    bool carriesText = false; // some choice sent content with text along with the end
};

// What a stream's "error" member says: its "message" when it is an object, the text itself, or
// the value as JSON when it is a code or another form.
std::string streamErrorMessage(const Wire::Json& error) {
    if (error.is_object()) {
        const std::string* message = Wire::lenientOptionalString(error, "message");
        return message ? *message : std::string();
    }
    if (error.is_string()) {
        return error.get<std::string>();
    }
    return error.dump();
}

// Content that holds no text (null, "", no parts) loses nothing when its chunk is skipped.
bool holdsText(const Wire::Json* content) {
    if (content == nullptr || content->is_null()) {
        return false;
    }
    if (content->is_string()) {
        return !content->get_ref<const std::string&>().empty();
    }
    return !(content->is_array() && content->empty());
}

ChunkEnd chunkEnd(const Wire::Json& root) {
    ChunkEnd end;
    const Wire::Json* choices = Wire::optionalMember(root, "choices");
    if (choices == nullptr || !choices->is_array()) {
        return end;
    }
    for (const auto& choice : *choices) {
        const std::string* reason = Wire::lenientOptionalString(choice, "finish_reason");
        if (reason == nullptr || reason->empty()) {
            continue;
        }
        end.ended = true;
        end.cutShort = end.cutShort || OpenAIChatResponseBody::cutsShort(*reason);
        const Wire::Json* delta = Wire::optionalMember(choice, "delta");
        end.carriesText = end.carriesText || (delta != nullptr && delta->is_object() &&
                                              holdsText(Wire::optionalMember(*delta, "content")));
    }
    return end;
}

} // namespace

OpenAIChatAdapter::OpenAIChatAdapter(std::string providerID, URL endpoint, Platform::HttpHeaders extraHeaders)
    : providerID_(std::move(providerID)), endpoint_(std::move(endpoint)),
      extraHeaders_(std::move(extraHeaders)) {}

Platform::HttpRequest OpenAIChatAdapter::makeRequest(const AIRequestContext& context, bool streaming) const {
    AIClient::Prompts prompts = AIClient::buildPrompts(context.instruction, context.selectedText);
    JSONValue::Object body{
        {"model", context.model},
        {"stream", streaming},
        {"messages",
         JSONValue::Array{
             JSONValue::Object{{"role", "system"}, {"content", std::move(prompts.systemPrompt)}},
             JSONValue::Object{{"role", "user"},
                               {"content", userContent(prompts.userPrompt, context.imageData)}},
         }},
    };
    if (streaming) {
        body.emplace("stream_options", JSONValue::Object{{"include_usage", true}});
    }
    std::string encoded = AIClient::encodeRequestBody(JSONValue(std::move(body)), context.requestParameters);

    Platform::HttpHeaders headers{{"Authorization", "Bearer " + context.apiKey},
                                  {"Content-Type", "application/json"}};
    for (const auto& [name, value] : extraHeaders_) {
        AIClient::setHeaderField(headers, name, value);
    }
    if (streaming) {
        AIClient::setHeaderField(headers, "Accept", "text/event-stream");
    }
    return AIClient::makeRequest(endpoint_.text, std::move(encoded), std::move(headers));
}

AIRequestResult OpenAIChatAdapter::send(AIClient& client, const AIRequestContext& context,
                                        const PartialResponseHandler& onPartialResponse,
                                        std::stop_token stopToken) const {
    const bool streaming = static_cast<bool>(onPartialResponse);
    Platform::HttpRequest request = makeRequest(context, streaming);

    if (streaming) {
        AIClient::StreamingRequestDiagnostics diagnostics{providerID_, context.model, context.requestID};
        // "[DONE]" is this format's end as much as a finish reason: some compatible servers send
        // only one of the two.
        return streamedResult(client.performStreamingRequest(request, diagnostics, &decodeStreamingChunk,
                                                             onPartialResponse, std::move(stopToken),
                                                             AIClient::DoneMarker::endsAnswer));
    }

    auto decoded = client.performRequest(request, &OpenAIChatResponseBody::decode, std::move(stopToken));
    const OpenAIChatResponseBody& body = decoded.value;
    if (body.choices.empty()) {
        throw AIClientError::emptyResponse();
    }
    const auto& message = body.choices.front().message;
    std::optional<std::string> text = message.contentText();
    if (!text) {
        throw AIClientError::emptyResponse();
    }
    std::string_view trimmed = trimmedWhitespace(*text);
    if (trimmed.empty()) {
        throw AIClientError::emptyResponse();
    }
    AIRequestResult result;
    result.outputText = std::string(trimmed);
    if (body.usage) {
        result.usage = body.usage->aiUsage(
            message.reasoning ? std::optional<std::string_view>(*message.reasoning) : std::nullopt);
    }
    // The finish reason is not reported, but one that cuts the answer short makes it partial. A
    // missing one does not: whole plain answers have come with "finish_reason": null.
    const std::optional<std::string>& finishReason = body.choices.front().finishReason;
    if (finishReason && OpenAIChatResponseBody::cutsShort(*finishReason)) {
        result.interrupted = true;
        client.logInterruptedAnswer({providerID_, context.model, context.requestID},
                                    "finish_reason " + *finishReason);
    }
    result.timing = decoded.timing;
    result.responseSummary = std::move(decoded.responseSummary);
    return result;
}

AIClient::StreamingEvent OpenAIChatAdapter::decodeStreamingChunk(std::string_view payload) {
    using StreamingEvent = AIClient::StreamingEvent;
    Wire::Json root = Wire::parse(payload);
    Wire::requireObject(root);
    // An error sent inside the stream ends it, whatever form it takes (compatible servers send a
    // bare text or a code too): after some text the answer is interrupted, not complete.
    if (const Wire::Json* error = Wire::optionalMember(root, "error"); error && !error->is_null()) {
        return StreamingEvent::failure(streamErrorMessage(*error));
    }
    // A finish reason is the answer's end, even before "[DONE]", and it counts whether or not
    // the rest of the chunk decodes: the "[DONE]" after a skipped chunk would otherwise finish an
    // answer that lost its cut.
    const ChunkEnd end = chunkEnd(root);
    std::string text;
    std::optional<AIUsage> usage;
    try {
        for (const auto& choice : Wire::requireArray(Wire::requiredMember(root, "choices"))) {
            // Some compatible servers end with a choice that has a finish reason and no delta.
            const Wire::Json* delta =
                Wire::lenientOptionalString(Wire::requireObject(choice), "finish_reason")
                    ? Wire::optionalMember(choice, "delta")
                    : &Wire::requiredMember(choice, "delta");
            if (!delta) {
                continue;
            }
            if (const Wire::Json* content = Wire::optionalMember(Wire::requireObject(*delta), "content")) {
                if (content->is_string()) {
                    text += content->get_ref<const std::string&>(); // the common case, without a copy
                } else {
                    OpenAIChatResponseBody::appendContentText(OpenAIChatResponseBody::decodeContent(*content),
                                                              text);
                }
            }
        }
        if (const Wire::Json* usageObject = Wire::optionalMember(root, "usage")) {
            usage = OpenAIChatResponseBody::Usage::decode(*usageObject).aiUsage();
        }
    } catch (const std::exception&) {
        // A whole end only without content of its own: text sent with it is lost here, so
        // reading stops with no end read.
        if (end.cutShort) {
            return StreamingEvent::incompleteUpdate(std::string());
        }
        if (end.ended) {
            return end.carriesText ? StreamingEvent::closing() : StreamingEvent::endingUpdate(std::string());
        }
        throw; // skipped by the client
    }
    if (end.cutShort) {
        return StreamingEvent::incompleteUpdate(std::move(text), std::move(usage));
    }
    return end.ended ? StreamingEvent::endingUpdate(std::move(text), std::move(usage))
                     : StreamingEvent::update(std::move(text), std::move(usage));
}

} // namespace DezodiduvOdar
