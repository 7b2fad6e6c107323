#include "DezodiduvOdar/Adapters/AnthropicMessagesAdapter.h"

#include "DezodiduvOdar/Adapters/StreamedResult.h"
#include "DezodiduvOdar/Adapters/WireDecoding.h"
#include "DezodiduvOdar/Base64.h"
#include "DezodiduvOdar/TextUtilities.h"

namespace DezodiduvOdar {

namespace {

using StreamingEvent = AIClient::StreamingEvent;

// Whether a stop reason leaves the answer partial, so it must never pass for a whole one. Only
// these two ends finish it: the token limit, the context window, a refusal, a tool call or pause
// we never continue, and any reason added later cut it short.
bool cutsShort(std::string_view stopReason) {
    return !stopReason.empty() && stopReason != "end_turn" && stopReason != "stop_sequence";
}

// Why a plain answer is not whole: a stop reason marks every whole answer, so one without it
// was cut before its end. None when it finished.
std::optional<std::string> plainInterruption(const std::optional<std::string>& stopReason) {
    if (!stopReason || stopReason->empty()) {
        return "no stop_reason";
    }
    if (cutsShort(*stopReason)) {
        return "stop_reason " + *stopReason;
    }
    return std::nullopt;
}

// A plain answer: the joined text of its "text" blocks, whether it thought, usage and stop reason.
struct AnthropicResponseBody {
    std::string text;
    bool hasReasoningBlock = false;
    std::optional<AIUsage> usage;
    std::optional<std::string> stopReason;

    static AnthropicResponseBody decode(std::string_view body) {
        Wire::Json root = Wire::parse(body);
        Wire::requireObject(root);
        AnthropicResponseBody decoded;
        for (const auto& block : Wire::requireArray(Wire::requiredMember(root, "content"))) {
            const std::string& type = Wire::requiredString(Wire::requireObject(block), "type");
            const std::string* text = Wire::strictOptionalString(block, "text");
            if (type == "text" && text) {
                decoded.text += *text;
            } else if (type == "thinking" || type == "reasoning") {
                decoded.hasReasoningBlock = true;
            }
        }
        if (const Wire::Json* usage = Wire::optionalMember(root, "usage")) {
            decoded.usage = AnthropicMessagesAdapter::decodeUsage(*usage);
        }
        if (const std::string* stopReason = Wire::strictOptionalString(root, "stop_reason")) {
            decoded.stopReason = *stopReason;
        }
        return decoded;
    }
};

std::optional<AIUsage> optionalUsage(const Wire::Json& object) {
    const Wire::Json* usage = Wire::optionalMember(object, "usage");
    return usage ? std::optional<AIUsage>(AnthropicMessagesAdapter::decodeUsage(*usage)) : std::nullopt;
}

StreamingEvent decodeEventOfType(const Wire::Json& event, const std::string& type) {
    if (type == "message_start") {
        std::optional<AIUsage> usage =
            optionalUsage(Wire::requireObject(Wire::requiredMember(event, "message")));
        return usage ? StreamingEvent::update(std::string(), usage) : StreamingEvent::ignore();
    }
    if (type == "message_delta") {
        // Only a top-level stop reason ends reading here. The one inside "delta" (where real
        // streams carry it) is not reported, but it is the answer's end: whole or cut short.
        // Either counts even when the usage does not decode.
        std::optional<AIUsage> usage;
        try {
            usage = optionalUsage(event);
        } catch (const Wire::DecodingError&) {
        }
        const std::string* stopReason = Wire::lenientOptionalString(event, "stop_reason");
        if (stopReason && !stopReason->empty()) {
            return cutsShort(*stopReason) ? StreamingEvent::incompleteEnd(*stopReason, usage)
                                          : StreamingEvent::completed(*stopReason, usage);
        }
        const Wire::Json* delta = Wire::optionalMember(event, "delta");
        if (const std::string* inDelta = delta ? Wire::lenientOptionalString(*delta, "stop_reason") : nullptr;
            inDelta && !inDelta->empty()) {
            return cutsShort(*inDelta) ? StreamingEvent::incompleteUpdate(std::string(), usage)
                                       : StreamingEvent::endingUpdate(std::string(), usage);
        }
        return usage ? StreamingEvent::update(std::string(), usage) : StreamingEvent::ignore();
    }
    if (type == "message_stop") {
        // Closes the stream; the answer is whole only when its stop reason came before.
        return StreamingEvent::closing();
    }
    if (type == "content_block_delta") {
        const Wire::Json& delta = Wire::requireObject(Wire::requiredMember(event, "delta"));
        if (Wire::requiredString(delta, "type") != "text_delta") {
            return StreamingEvent::ignore();
        }
        const std::string* text = Wire::strictOptionalString(delta, "text");
        return StreamingEvent::update(text ? *text : std::string());
    }
    if (type == "error") {
        // An error event is a failure even when its message is missing or malformed: reading on
        // could take the text so far for a whole answer.
        const Wire::Json* error = Wire::optionalMember(event, "error");
        const std::string* message = error ? Wire::lenientOptionalString(*error, "message") : nullptr;
        return StreamingEvent::failure(message ? *message : std::string());
    }
    return StreamingEvent::ignore(); // ping, content block start and stop, other event types
}

} // namespace

AnthropicMessagesAdapter::AnthropicMessagesAdapter(std::string providerID, URL endpoint)
    : providerID_(std::move(providerID)), endpoint_(std::move(endpoint)) {}

AIUsage AnthropicMessagesAdapter::decodeUsage(const nlohmann::json& usage) {
    Wire::requireObject(usage);
    AIUsage mapped;
    mapped.inputTokens = Wire::optionalInteger(usage, "input_tokens");
    mapped.outputTokens = Wire::optionalInteger(usage, "output_tokens");
    mapped.reasoningTokens = Wire::optionalInteger(usage, "reasoning_tokens");
    if (const Wire::Json* details = Wire::optionalMember(usage, "output_tokens_details")) {
        std::optional<std::int64_t> nested = Wire::optionalInteger(*details, "reasoning_tokens");
        if (!mapped.reasoningTokens) {
            mapped.reasoningTokens = nested;
        }
    }
    mapped.reasoningUsed = mapped.reasoningTokens && *mapped.reasoningTokens >= 1;
    return mapped;
}

AIRequestResult AnthropicMessagesAdapter::send(AIClient& client, const AIRequestContext& context,
                                               const PartialResponseHandler& onPartialResponse,
                                               std::stop_token stopToken) const {
    const bool streaming = static_cast<bool>(onPartialResponse);
    AIClient::Prompts prompts = AIClient::buildPrompts(context.instruction, context.selectedText);
    JSONValue::Array content{JSONValue::Object{{"type", "text"}, {"text", std::move(prompts.userPrompt)}}};
    if (context.imageData) {
        content.push_back(
            JSONValue::Object{{"type", "image"},
                              {"source", JSONValue::Object{{"type", "base64"},
                                                           {"media_type", "image/png"},
                                                           {"data", base64Encoded(*context.imageData)}}}});
    }
    JSONValue::Object body{
        {"model", context.model},
        {"max_tokens", maxTokens},
        {"system", std::move(prompts.systemPrompt)},
        {"messages", JSONValue::Array{JSONValue::Object{{"role", "user"}, {"content", std::move(content)}}}},
        {"stream", streaming},
    };
    std::string encoded = AIClient::encodeRequestBody(JSONValue(std::move(body)), context.requestParameters);
    Platform::HttpHeaders headers{
        {"x-api-key", context.apiKey},
        {"Content-Type", "application/json"},
        {"anthropic-version", "2023-06-01"},
    };

    if (streaming) {
        headers.emplace_back("Accept", "text/event-stream");
        Platform::HttpRequest request =
            AIClient::makeRequest(endpoint_.text, std::move(encoded), std::move(headers));
        AIClient::StreamingRequestDiagnostics diagnostics{providerID_, context.model, context.requestID};
        return streamedResult(client.performStreamingRequest(request, diagnostics, &decodeStreamingEvent,
                                                             onPartialResponse, std::move(stopToken),
                                                             AIClient::DoneMarker::endsReadingOnly));
    }

    Platform::HttpRequest request =
        AIClient::makeRequest(endpoint_.text, std::move(encoded), std::move(headers));
    auto decoded = client.performRequest(request, &AnthropicResponseBody::decode, std::move(stopToken));
    std::string_view text = trimmedWhitespace(decoded.value.text);
    if (text.empty()) {
        throw AIClientError::emptyResponse();
    }
    AIRequestResult result;
    result.outputText = std::string(text);
    result.usage = decoded.value.usage.value_or(AIUsage{});
    result.usage.reasoningUsed = decoded.value.hasReasoningBlock || result.usage.reasoningUsed;
    result.timing = decoded.timing;
    result.stopReason = std::move(decoded.value.stopReason);
    if (std::optional<std::string> why = plainInterruption(result.stopReason)) {
        result.interrupted = true;
        client.logInterruptedAnswer({providerID_, context.model, context.requestID}, *why);
    }
    result.responseSummary = std::move(decoded.responseSummary);
    return result;
}

StreamingEvent AnthropicMessagesAdapter::decodeStreamingEvent(std::string_view payload) {
    Wire::Json event = Wire::parse(payload);
    if (!event.is_object()) {
        return StreamingEvent::ignore();
    }
    auto type = event.find("type");
    if (type == event.end() || !type->is_string()) {
        return StreamingEvent::ignore();
    }
    try {
        return decodeEventOfType(event, type->get_ref<const std::string&>());
    } catch (const Wire::DecodingError&) {
        return StreamingEvent::ignore(); // an event of a known type in an unknown shape
    }
}

} // namespace DezodiduvOdar
