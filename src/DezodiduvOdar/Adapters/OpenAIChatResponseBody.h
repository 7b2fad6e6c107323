#pragma once

#include "DezodiduvOdar/AIRequestTypes.h"

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace DezodiduvOdar {

// A plain Chat Completions answer, and the token-usage object both OpenAI wire formats share.
struct OpenAIChatResponseBody {
    struct Usage {
        struct TokenDetails {
            std::optional<std::int64_t> reasoningTokens;
        };

        std::optional<std::int64_t> promptTokens;     // "prompt_tokens"
        std::optional<std::int64_t> inputTokens;      // "input_tokens" (Responses name)
        std::optional<std::int64_t> completionTokens; // "completion_tokens"
        std::optional<std::int64_t> outputTokens;     // "output_tokens" (Responses name)
        std::optional<std::int64_t> reasoningTokens;  // "reasoning_tokens" at the top level
        std::optional<TokenDetails> completionTokensDetails;
        std::optional<TokenDetails> outputTokensDetails;

        // Throws when the value is not a usage object (a count of the wrong type included).
        static Usage decode(const nlohmann::json& value);

        // The one mapping of both formats, so they cannot drift apart; the hint is the message's
        // reasoning text, for servers that send no reasoning count.
        AIUsage aiUsage(std::optional<std::string_view> reasoningHint = std::nullopt) const;
    };

    struct Choice {
        struct Part {
            std::optional<std::string> type;
            std::optional<std::string> text;
        };
        // A bare string, or an array of parts.
        using Content = std::variant<std::string, std::vector<Part>>;

        struct Message {
            Content content;
            std::optional<std::string> reasoning;

            // A string content as it stands; the texts of the parts joined, absent when empty.
            std::optional<std::string> contentText() const;
        };
        Message message;
        // "finish_reason" when it is a string; another type is ignored, as an unread key would be.
        std::optional<std::string> finishReason;
    };

    // Whether a finish reason leaves the answer partial. Only "stop" finishes it: the token limit,
    // a content filter, a tool call we never run, a server's "error" and any reason added later
    // cut it short.
    static bool cutsShort(std::string_view finishReason);

    std::vector<Choice> choices;
    std::optional<Usage> usage;

    // Throws when the body is not JSON or does not have this shape.
    static OpenAIChatResponseBody decode(std::string_view body);
    // A message's "content": a string or an array of parts; anything else throws
    // ("Unsupported content format.").
    static Choice::Content decodeContent(const nlohmann::json& value);
    // The text of a content: a string as it stands, parts joined with no separator.
    static void appendContentText(const Choice::Content& content, std::string& out);
};

} // namespace DezodiduvOdar
