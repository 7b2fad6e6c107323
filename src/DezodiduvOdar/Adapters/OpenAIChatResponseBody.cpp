/*
 * Decodes plain Chat Completions bodies and the usage objects shared with the Responses format.
 * decode checks the shape strictly and stores each choice's content as a string or a list of
 * parts, while finish_reason is read leniently. Usage::aiUsage maps the token names of either
 * format onto AIUsage, and contentText and appendContentText turn the stored content back into one
 * text.
 */
#include "DezodiduvOdar/Adapters/OpenAIChatResponseBody.h"

#include "DezodiduvOdar/Adapters/WireDecoding.h"
#include "DezodiduvOdar/TextUtilities.h"

namespace DezodiduvOdar {

namespace {

std::optional<OpenAIChatResponseBody::Usage::TokenDetails> decodeTokenDetails(const Wire::Json& usage,
                                                                              std::string_view key) {
    const Wire::Json* details = Wire::optionalMember(usage, key);
    // A missing details object gives none; a present one gives details even when it lacks
    // "reasoning_tokens".
    if (!details) {
        return std::nullopt;
    }
    return OpenAIChatResponseBody::Usage::TokenDetails{Wire::optionalInteger(*details, "reasoning_tokens")};
}

std::optional<std::string> copied(const std::string* text) {
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

} // namespace

OpenAIChatResponseBody::Usage OpenAIChatResponseBody::Usage::decode(const nlohmann::json& value) {
    Wire::requireObject(value);
    Usage usage;
    usage.promptTokens = Wire::optionalInteger(value, "prompt_tokens");
    usage.inputTokens = Wire::optionalInteger(value, "input_tokens");
    usage.completionTokens = Wire::optionalInteger(value, "completion_tokens");
    usage.outputTokens = Wire::optionalInteger(value, "output_tokens");
    usage.reasoningTokens = Wire::optionalInteger(value, "reasoning_tokens");
    usage.completionTokensDetails = decodeTokenDetails(value, "completion_tokens_details");
    usage.outputTokensDetails = decodeTokenDetails(value, "output_tokens_details");
    return usage;
}

AIUsage OpenAIChatResponseBody::Usage::aiUsage(std::optional<std::string_view> reasoningHint) const {
    AIUsage usage;
    // The Chat Completions name wins when both names are present: {"prompt_tokens": 10,
    // "input_tokens": 12} gives 10, and {"input_tokens": 12} alone gives 12.
    usage.inputTokens = promptTokens ? promptTokens : inputTokens;
    usage.outputTokens = completionTokens ? completionTokens : outputTokens;
    // The top-level count comes first, then completion details that hold a count, then output
    // details, whose missing count still leaves none.
    if (reasoningTokens) {
        usage.reasoningTokens = reasoningTokens;
    } else if (completionTokensDetails && completionTokensDetails->reasoningTokens) {
        usage.reasoningTokens = completionTokensDetails->reasoningTokens;
    } else if (outputTokensDetails) {
        usage.reasoningTokens = outputTokensDetails->reasoningTokens;
    }
    if (usage.reasoningTokens && *usage.reasoningTokens >= 1) {
        usage.reasoningUsed = true;
    } else {
        // Without a positive count, only reasoning text that is not blank after UTF-8 sanitizing
        // marks reasoning as used: a count of 0 with hint "  " gives false, and with hint "plan"
        // gives true.
        usage.reasoningUsed = reasoningHint && !isBlank(sanitizedUtf8(*reasoningHint));
    }
    return usage;
}

std::optional<std::string> OpenAIChatResponseBody::Choice::Message::contentText() const {
    if (const auto* text = std::get_if<std::string>(&content)) {
        // A string content is returned even when it is empty, so "" yields "" rather than none.
        return *text;
    }
    std::string joined;
    appendContentText(content, joined);
    // When no part has text, or there are no parts, the result is none.
    if (joined.empty()) {
        return std::nullopt;
    }
    return joined;
}

OpenAIChatResponseBody::Choice::Content OpenAIChatResponseBody::decodeContent(const nlohmann::json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (!value.is_array()) {
        throw Wire::DecodingError("Unsupported content format.");
    }
    std::vector<Choice::Part> parts;
    parts.reserve(value.size());
    for (const auto& element : value) {
        // A single part that is not an object fails the whole content; a part's type and text are
        // each optional.
        if (!element.is_object()) {
            throw Wire::DecodingError("Unsupported content format.");
        }
        parts.push_back(Choice::Part{copied(Wire::strictOptionalString(element, "type")),
                                     copied(Wire::strictOptionalString(element, "text"))});
    }
    return parts;
}

void OpenAIChatResponseBody::appendContentText(const Choice::Content& content, std::string& out) {
    if (const auto* text = std::get_if<std::string>(&content)) {
        out += *text;
        return;
    }
    // Content that is not a string is the parts list, the variant's only other alternative, so
    // this std::get cannot throw.
    for (const auto& part : std::get<std::vector<Choice::Part>>(content)) {
        if (part.text) {
            out += *part.text;
        }
    }
}

bool OpenAIChatResponseBody::cutsShort(std::string_view finishReason) {
    // An empty reason is treated as no reason, not as a cut.
    return !finishReason.empty() && finishReason != "stop";
}

OpenAIChatResponseBody OpenAIChatResponseBody::decode(std::string_view body) {
    Wire::Json root = Wire::parse(body);
    Wire::requireObject(root);
    OpenAIChatResponseBody decoded;
    // Every choice must be an object whose message is an object with "content"; "reasoning" is
    // read strictly, while a finish_reason that is not a string is dropped.
    const Wire::Json& choices = Wire::requireArray(Wire::requiredMember(root, "choices"));
    decoded.choices.reserve(choices.size());
    for (const auto& choice : choices) {
        const Wire::Json& message =
            Wire::requireObject(Wire::requiredMember(Wire::requireObject(choice), "message"));
        decoded.choices.push_back(
            Choice{Choice::Message{decodeContent(Wire::requiredMember(message, "content")),
                                   copied(Wire::strictOptionalString(message, "reasoning"))},
                   copied(Wire::lenientOptionalString(choice, "finish_reason"))});
    }
    // When "usage" is present it must decode as a usage object, or the whole body fails.
    if (const Wire::Json* usage = Wire::optionalMember(root, "usage")) {
        decoded.usage = Usage::decode(*usage);
    }
    return decoded;
}

} // namespace DezodiduvOdar
