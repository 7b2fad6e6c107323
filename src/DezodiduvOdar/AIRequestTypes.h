#pragma once

#include "DezodiduvOdar/JSONValue.h"
#include "DezodiduvOdar/Uuid.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace DezodiduvOdar {

enum class ProviderAuthenticationMode { apiKey, openAIProPlusOAuth };

enum class ThinkingLevel { off, low, medium, high };

inline constexpr ThinkingLevel allThinkingLevels[] = {ThinkingLevel::off, ThinkingLevel::low,
                                                      ThinkingLevel::medium, ThinkingLevel::high};

std::string_view toString(ThinkingLevel level);
// Exact and case-sensitive: "off", "low", "medium", "high".
std::optional<ThinkingLevel> thinkingLevelFromString(std::string_view text);

using RequestParameters = std::map<std::string, JSONValue, std::less<>>;
using Bytes = std::vector<std::uint8_t>;

struct AIRequestContext {
    Uuid requestID;
    std::string model;
    std::string apiKey;
    std::string instruction;
    std::optional<std::string> selectedText;
    std::optional<Bytes> imageData;
    RequestParameters requestParameters;
};

struct AIUsage {
    std::optional<std::int64_t> inputTokens;
    std::optional<std::int64_t> outputTokens;
    std::optional<std::int64_t> reasoningTokens;
    bool reasoningUsed = false;

    // Counts the other reports replace ours; absent counts keep ours.
    AIUsage merging(const AIUsage& other) const;
    friend bool operator==(const AIUsage&, const AIUsage&) = default;
};

struct AIRequestTiming {
    std::optional<double> ttfbSeconds;
    std::optional<double> transferSeconds;
    friend bool operator==(const AIRequestTiming&, const AIRequestTiming&) = default;
};

struct AIRequestResult {
    std::string outputText;
    AIUsage usage;
    AIRequestTiming timing;
    std::optional<std::string> stopReason;
    std::optional<std::string> responseSummary;
    // True when a stream broke off after some text (a transport error, a server error event or
    // an incomplete end): outputText is then partial and must never be taken for a whole answer.
    bool interrupted = false;
};

// Receives the whole answer text received so far (not the delta) each time it grows. It is
// called on the request's thread, in order, and reading waits until it returns; the view is
// valid only during the call, so a long answer costs no copy per call. An empty function means
// the caller wants a plain (non-streamed) request.
using PartialResponseHandler = std::function<void(std::string_view accumulatedText)>;

} // namespace DezodiduvOdar
