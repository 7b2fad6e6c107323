/*
 * Turns one JSON payload at a time into an AI client streaming event: decodeScriptedEvent reads
 * the tests' compact format, the other three read chunks of provider wire formats. Each decoder
 * first goes through parseObject, which throws JSONDecodingError for a payload that is not an
 * object, then reads optional fields through path, count and text, which give null or nullopt
 * instead of failing on a missing or mistyped member. Usage is attached only when the payload
 * carries a usage object, and a payload matching no case becomes an ignore event.
 */
#include "Support/StreamDecoders.h"

namespace TestSupport {

using DezodiduvOdar::AIUsage;
using DezodiduvOdar::JSONDecodingError;
using DezodiduvOdar::JSONValue;
using Event = DezodiduvOdar::AIClient::StreamingEvent;

namespace {

// Follows nested members in order; the first missing key gives nullptr, and an empty key list
// returns the value itself.
const JSONValue* path(const JSONValue& value, std::initializer_list<std::string_view> keys) {
    const JSONValue* current = &value;
    for (auto key : keys) {
        current = current->member(key);
        if (!current) {
            return nullptr;
        }
    }
    return current;
}

std::optional<std::int64_t> count(const JSONValue* value) {
    // A member of another type gives nullopt just as a missing one does.
    if (value && value->numberValue()) {
        return static_cast<std::int64_t>(*value->numberValue());
    }
    return std::nullopt;
}

std::optional<std::string> text(const JSONValue* value) {
    if (value && value->stringValue()) {
        return *value->stringValue();
    }
    return std::nullopt;
}

JSONValue parseObject(std::string_view payload) {
    JSONValue json = JSONValue::parse(payload);
    if (!json.objectValue()) {
        throw JSONDecodingError("not an object");
    }
    return json;
}

} // namespace

Event decodeScriptedEvent(std::string_view payload) {
    JSONValue json = parseObject(payload);
    std::optional<AIUsage> usage;
    // Each count is optional; "used" is true only for a boolean true, so "used":1 reads as false.
    if (const JSONValue* reported = json.member("usage"); reported && reported->objectValue()) {
        const JSONValue* used = reported->member("used");
        usage =
            AIUsage{count(reported->member("in")), count(reported->member("out")),
                    count(reported->member("reasoning")), used && used->boolValue() && *used->boolValue()};
    }
    // Checks run in a fixed order, error first, then done, incomplete, close and end:
    // {"text":"A","done":"stop"} is completed and its text is dropped.
    if (const JSONValue* error = json.member("error")) {
        // An error whose value is not a string, such as {"error":5}, fails with an empty message.
        return Event::failure(text(error).value_or(""));
    }
    if (const JSONValue* done = json.member("done")) {
        // {"done":null} finds the member but no string, so the event completes with no reason.
        return Event::completed(text(done), usage);
    }
    if (const JSONValue* incomplete = json.member("incomplete")) {
        return Event::incompleteEnd(text(incomplete), usage);
    }
    if (json.member("close")) {
        return Event::closing(usage);
    }
    if (json.member("end")) {
        return Event::endingUpdate(text(json.member("text")).value_or(""), usage);
    }
    // A usage-only payload still becomes an update with empty text, so its counts reach the
    // client.
    if (json.member("text") || usage) {
        return Event::update(text(json.member("text")).value_or(""), usage);
    }
    return Event::ignore();
}

Event decodeChatCompletionsChunk(std::string_view payload) {
    JSONValue json = parseObject(payload);
    const JSONValue* choices = json.member("choices");
    // A payload without a choices array throws; an empty array is accepted and gives an empty
    // delta.
    if (!choices || !choices->arrayValue()) {
        throw JSONDecodingError("no choices");
    }
    std::optional<AIUsage> usage;
    if (const JSONValue* reported = json.member("usage"); reported && reported->objectValue()) {
        // Reasoning counts as used only when the nested reasoning count is above zero; missing
        // details give nullopt and false.
        auto reasoning = count(path(*reported, {"completion_tokens_details", "reasoning_tokens"}));
        usage = AIUsage{count(reported->member("prompt_tokens")),
                        count(reported->member("completion_tokens")), reasoning, reasoning.value_or(0) > 0};
    }
    std::string delta;
    if (!choices->arrayValue()->empty()) {
        // Only the first choice is read; a missing delta content gives empty text.
        delta = text(path(choices->arrayValue()->front(), {"delta", "content"})).value_or("");
    }
    // Every chunk becomes an update: this decoder returns no completed, failure or ignore event.
    return Event::update(std::move(delta), usage);
}

Event decodeAnthropicEvent(std::string_view payload) {
    JSONValue json = parseObject(payload);
    std::string type = text(json.member("type")).value_or("");
    if (type == "content_block_delta") {
        return Event::update(text(path(json, {"delta", "text"})).value_or(""));
    }
    if (type == "message_start") {
        // message_start keeps its counts under message.usage, message_delta at the top level;
        // neither reports reasoning.
        return Event::update("", AIUsage{count(path(json, {"message", "usage", "input_tokens"})),
                                         count(path(json, {"message", "usage", "output_tokens"})),
                                         std::nullopt, false});
    }
    if (type == "message_delta") {
        return Event::update("", AIUsage{count(path(json, {"usage", "input_tokens"})),
                                         count(path(json, {"usage", "output_tokens"})), std::nullopt, false});
    }
    if (type == "message_stop") {
        // Completed with no reason and no usage; the counts came with earlier updates.
        return Event::completed();
    }
    if (type == "error") {
        return Event::failure(text(path(json, {"error", "message"})).value_or(""));
    }
    return Event::ignore();
}

Event decodeResponsesEvent(std::string_view payload) {
    JSONValue json = parseObject(payload);
    std::string type = text(json.member("type")).value_or("");
    if (type == "response.output_text.delta") {
        return Event::update(text(json.member("delta")).value_or(""));
    }
    if (type == "response.completed" || type == "response.incomplete") {
        std::optional<AIUsage> usage;
        if (const JSONValue* reported = path(json, {"response", "usage"});
            reported && reported->objectValue()) {
            usage = AIUsage{count(reported->member("input_tokens")), count(reported->member("output_tokens")),
                            count(path(*reported, {"output_tokens_details", "reasoning_tokens"})), false};
        }
        // Both ends carry the counts from response.usage and no reason text; used is always false
        // here.
        return type == "response.completed" ? Event::completed(std::nullopt, usage)
                                            : Event::incompleteEnd(std::nullopt, usage);
    }
    if (type == "error") {
        auto message = text(json.member("message"));
        // A top-level message wins over error.message: {"type":"error","error":{"message":"x"}}
        // fails with "x".
        return Event::failure(message ? *message : text(path(json, {"error", "message"})).value_or(""));
    }
    return Event::ignore();
}

} // namespace TestSupport
