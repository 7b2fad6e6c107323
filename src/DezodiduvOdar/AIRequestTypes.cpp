/*
 * Converts thinking levels to and from their names, and merges usage reports.
 */
#include "DezodiduvOdar/AIRequestTypes.h"

namespace DezodiduvOdar {

std::string_view toString(ThinkingLevel level) {
    switch (level) {
    case ThinkingLevel::off:
        return "off";
    case ThinkingLevel::low:
        return "low";
    case ThinkingLevel::medium:
        return "medium";
    case ThinkingLevel::high:
        return "high";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "off";
}

std::optional<ThinkingLevel> thinkingLevelFromString(std::string_view text) {
    // Parsing goes through toString, so both directions share one spelling; "High" gives nullopt.
    for (ThinkingLevel level : allThinkingLevels) {
        if (toString(level) == text) {
            return level;
        }
    }
    return std::nullopt;
}

AIUsage AIUsage::merging(const AIUsage& other) const {
    // Each count in other wins whenever it is present, even at zero: {5, 10} merged with {none, 7}
    // gives {5, 7}. reasoningUsed stays true once either report has it.
    return AIUsage{
        .inputTokens = other.inputTokens ? other.inputTokens : inputTokens,
        .outputTokens = other.outputTokens ? other.outputTokens : outputTokens,
        .reasoningTokens = other.reasoningTokens ? other.reasoningTokens : reasoningTokens,
        .reasoningUsed = reasoningUsed || other.reasoningUsed,
    };
}

} // namespace DezodiduvOdar
