/*
 * Tests AIClient's static helpers, which need no transport: prompt building, request body encoding
 * with deep parameter merges, request and header construction, the AIClientError kinds and their
 * messages, finding a server's error text, summarizing response bodies, and formatting streaming
 * phase lines. Expected values are exact strings and sizes, so any change to the prompt text or a
 * message format shows up here.
 */
#include "DezodiduvOdar/AIClient.h"

#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace DezodiduvOdar;
using TestSupport::providerFixture;

namespace {

// The pieces of the system prompt. The guidance in the middle is included only when a non-empty
// selection is given.
const std::string introduction = "You are a helpful assistant. Follow the user's instructions carefully.";
const std::string guidance =
    "\nIf you asked to translate, rewrite, shorten, lengthen, improve or perform any operation to somehow "
    "modify "
    "SELECTED_TEXT, then do it and return only updated SELECTED_TEXT.\nIf you asked to analyze, summarize, "
    "explain "
    "or perform any operation that doesn't necessarily require modifying the SELECTED_TEXT, then do it and "
    "return "
    "only your analysis.\nIf you asked any question about the SELECTED_TEXT, then answer it based on the "
    "SELECTED_TEXT and return only your answer.\n";
const std::string rules =
    "Return only the information requested by the user, and nothing else. Do not include any commentary, "
    "additional information, or follow-up questions. If you don't know the answer, say you don't know. "
    "Always "
    "follow the user's instructions precisely.";

TEST(AIClientPromptsTest, WrapsAPresentSelectionAndUsesTheShortPromptOtherwise) {
    // These checks pin the constants themselves, so the later sizes test only the joins:
    // 70+467+246 = 783 with a selection, and 70+246 = 316 without one.
    ASSERT_EQ(introduction.size(), 70u);
    ASSERT_EQ(guidance.size(), 467u);
    ASSERT_EQ(rules.size(), 246u);

    // The instruction and the selection are kept byte for byte, with the selection wrapped in tags
    // before the instruction.
    auto withSelection = AIClient::buildPrompts("  Fix it \n", std::string("one\ntwo"));
    EXPECT_EQ(withSelection.systemPrompt, introduction + guidance + rules);
    EXPECT_EQ(withSelection.systemPrompt.size(), 783u);
    EXPECT_EQ(withSelection.userPrompt,
              "<SELECTED_TEXT>:\none\ntwo</SELECTED_TEXT>\n\nInstruction:\n  Fix it \n"); // nothing trimmed

    // A whitespace-only selection still counts as present. Only an absent or empty selection gives
    // the short prompt.
    auto blankSelection = AIClient::buildPrompts("Go", std::string(" "));
    EXPECT_EQ(blankSelection.userPrompt, "<SELECTED_TEXT>:\n </SELECTED_TEXT>\n\nInstruction:\nGo");

    for (const std::optional<std::string>& none :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        auto prompts = AIClient::buildPrompts(" Hello ", none);
        EXPECT_EQ(prompts.systemPrompt, introduction + rules);
        EXPECT_EQ(prompts.systemPrompt.size(), 316u);
        EXPECT_EQ(prompts.userPrompt, " Hello ");
    }
}

TEST(AIClientRequestBuildingTest, EncodesTheBodyAndMergesParametersDeeply) {
    JSONValue body =
        JSONValue::parse(R"({"model":"m","max_tokens":1024,"reasoning":{"effort":"low","summary":"auto"},
                                         "input":[1,2]})");
    // With no parameters, the encoded body is exactly body.serialized().
    EXPECT_EQ(AIClient::encodeRequestBody(body, {}), body.serialized());
    EXPECT_NE(AIClient::encodeRequestBody(body, {}).find("\"max_tokens\":1024"), std::string::npos)
        << "integral numbers are written without a fraction";

    // Objects merge key by key at every depth, so reasoning keeps summary, takes effort "high" and
    // gains extra. Arrays and scalars replace the old value outright (input becomes [3]), and new
    // keys are added.
    RequestParameters parameters{
        {"reasoning", JSONValue::parse(R"({"effort":"high","extra":true})")},
        {"input", JSONValue::parse("[3]")},
        {"temperature", JSONValue(0.5)},
    };
    std::string merged = AIClient::encodeRequestBody(body, parameters);
    EXPECT_EQ(
        JSONValue::parse(merged),
        JSONValue::parse(R"({"model":"m","max_tokens":1024,"reasoning":{"effort":"high","summary":"auto",
                                   "extra":true},"input":[3],"temperature":0.5})"));

    // Infinity has no JSON form, so encoding throws JSONEncodingError.
    EXPECT_THROW(AIClient::encodeRequestBody(JSONValue(std::numeric_limits<double>::infinity()), {}),
                 JSONEncodingError);
}

TEST(AIClientRequestBuildingTest, MakesAPostWithTheIdleTimeOutAndSetsFieldsInPlace) {
    // Every request is a POST with a 60-second idle timeout.
    Platform::HttpRequest request = AIClient::makeRequest(
        "https://api.example.com/v1", "{}", {{"Authorization", "Bearer k"}, {"Content-Type", "a"}});
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.idleTimeout, std::chrono::seconds(60));
    EXPECT_EQ(request.body, "{}");

    // Header names match case-insensitively. A match has its value replaced in place, keeping the
    // stored spelling and position, and a new name is appended at the end.
    AIClient::setHeaderField(request.headers, "X-Title", "Vellicor");
    AIClient::setHeaderField(request.headers, "authorization", "Bearer other");
    AIClient::setHeaderField(request.headers, "Accept", "text/event-stream");
    Platform::HttpHeaders expected{{"Authorization", "Bearer other"},
                                   {"Content-Type", "a"},
                                   {"X-Title", "Vellicor"},
                                   {"Accept", "text/event-stream"}};
    EXPECT_EQ(request.headers, expected);
}

TEST(AIClientErrorTest, DescribesEveryCaseAndShowsTheServerTextOnlyForFailedRequests) {
    struct Case {
        AIClientError error;
        std::string description;
        std::string userFacing;
        std::optional<int> status;
    };
    // Users see the server text only from requestFailed with a non-empty message; an empty message
    // counts as none. Only requestFailed carries a status code.
    const Case cases[] = {
        {AIClientError::requestFailed(401, "Bad key", "summary"), "Request failed (401): Bad key", "Bad key",
         401},
        {AIClientError::requestFailed(500, std::nullopt, std::nullopt), "Request failed (500).",
         "Request failed. Please try again.", 500},
        {AIClientError::requestFailed(429, "", std::nullopt), "Request failed (429).",
         "Request failed. Please try again.", 429},
        {AIClientError::decodingFailed("oops", "s"), "Failed to decode response: oops",
         "Request failed. Please try again.", std::nullopt},
        {AIClientError::decodingFailed(std::nullopt, std::nullopt), "Failed to decode response.",
         "Request failed. Please try again.", std::nullopt},
        {AIClientError::unknownProvider("nope"), "Unknown provider: nope.",
         "Unknown provider. Please update your Preferences.", std::nullopt},
        {AIClientError::invalidResponse(), "Invalid response from server.",
         "Request failed. Please try again.", std::nullopt},
        {AIClientError::emptyResponse(), "Empty response from server.", "Request failed. Please try again.",
         std::nullopt},
    };
    for (const auto& [error, description, userFacing, status] : cases) {
        EXPECT_EQ(error.description(), description);
        EXPECT_EQ(error.userFacingMessage(), userFacing) << description;
        EXPECT_EQ(error.statusCode(), status) << description;
    }
    EXPECT_EQ(AIClientError::requestFailed(401, "m", "summary").responseSummary(), "summary");
    EXPECT_EQ(AIClientError::unknownProvider("x").responseSummary(), std::nullopt);
}

TEST(AIClientErrorTest, CutsAHugeServerTextForStatusAndLogLines) {
    // A server text longer than maximumMessageLength is cut at that length and ended with U+2026
    // in UTF-8. The same cut appears in the user message and in the description.
    std::string page = "<html>" + std::string(5000, 'x') + "</html>";
    auto error = AIClientError::requestFailed(502, page, std::nullopt);
    std::string expected = page.substr(0, AIClientError::maximumMessageLength) + "\xE2\x80\xA6";
    EXPECT_EQ(error.userFacingMessage(), expected);
    EXPECT_EQ(error.description(), "Request failed (502): " + expected);

    std::string realMessage =
        *AIClient::parseErrorMessage(providerFixture("anthropic-error-429-rate-limit.txt"));
    EXPECT_EQ(AIClientError::requestFailed(429, realMessage, std::nullopt).userFacingMessage(), realMessage)
        << "a real provider's message stays whole";
}

TEST(AIClientErrorMessageTest, FindsTheServerTextInRealAndOddBodies) {
    struct Case {
        std::string body;
        std::optional<std::string> message;
    };
    // The message is searched for through nested "error" objects, a string "error" and a top-level
    // "message", and empty messages are skipped. When none is found, the trimmed body itself is
    // returned. Blank bodies and invalid UTF-8 give nullopt.
    const Case cases[] = {
        {providerFixture("openai-chat-error-401-invalid-key.txt"),
         "Incorrect API key provided: not-a-re**************************ized. You can find your API key at "
         "https://platform.openai.com/account/api-keys."},
        {providerFixture("anthropic-error-404-model-not-found.txt"), "model: claude-3-5-sonnet-latest"},
        {providerFixture("gemini-error-400-invalid-key.txt"),
         "API key not valid. Please pass a valid API key."},
        {R"({"message":"top"})", "top"},
        {R"({"error":"plain string"})", "plain string"},
        {R"({"error":{"error":{"message":"nested"}}})", "nested"},
        {R"({"error":{"message":""},"message":"second"})", "second"},
        {R"({"message":""})", R"({"message":""})"},
        {"[1,2]", "[1,2]"},
        {"  <html>Bad Gateway</html>\n", "<html>Bad Gateway</html>"},
        {" \n\t", std::nullopt},
        {"", std::nullopt},
        {"bad \xFF utf-8", std::nullopt},
    };
    for (const auto& [body, message] : cases) {
        EXPECT_EQ(AIClient::parseErrorMessage(body), message) << body;
    }
}

TEST(AIClientSummaryTest, TrimsAndCutsAtTheCharacterLimit) {
    // Bodies are trimmed, and blank ones give nullopt. Invalid bytes become U+FFFD. The default
    // limit is 2000 characters, and a second argument overrides it.
    EXPECT_EQ(AIClient::summarizeResponseBody(""), std::nullopt);
    EXPECT_EQ(AIClient::summarizeResponseBody(" \n "), std::nullopt);
    EXPECT_EQ(AIClient::summarizeResponseBody("  {\"a\":1}\n"), "{\"a\":1}");
    EXPECT_EQ(AIClient::summarizeResponseBody("a\xFF"), "a\xEF\xBF\xBD") << "invalid bytes become U+FFFD";

    std::string exact(2000, 'a');
    EXPECT_EQ(AIClient::summarizeResponseBody(exact), exact);
    std::string long_(2500, 'b');
    EXPECT_EQ(AIClient::summarizeResponseBody(long_),
              std::string(2000, 'b') + "\n... (truncated, 2500 chars total)");

    // Characters are grapheme clusters: 2,001 accented letters of 3 bytes each are cut after
    // 2,000 whole letters.
    std::string accented;
    for (int i = 0; i < 2001; ++i) {
        accented += "e\u0301";
    }
    std::string expected;
    for (int i = 0; i < 2000; ++i) {
        expected += "e\u0301";
    }
    EXPECT_EQ(AIClient::summarizeResponseBody(accented), expected + "\n... (truncated, 2001 chars total)");
    EXPECT_EQ(AIClient::summarizeResponseBody("abcdef", 3), "abc\n... (truncated, 6 chars total)");
}

TEST(AIClientPhaseLineTest, RoundsMillisecondsToNearest) {
    AIClient::StreamingRequestDiagnostics diagnostics{"openai", "gpt-x",
                                                      *Uuid::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D")};
    // The phase line has no level prefix. The INFO seen in the streaming tests is added by the
    // logger.
    EXPECT_EQ(
        AIClient::streamingPhaseLine("Request started.", diagnostics, 0),
        "LLM stream [provider=openai model=gpt-x requestID=0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d elapsed=0ms] "
        "Request started.");
    // Extracts the digits between "elapsed=" and "ms]".
    auto elapsed = [&](std::uint64_t nanoseconds) {
        std::string line = AIClient::streamingPhaseLine("m", diagnostics, nanoseconds);
        auto start = line.find("elapsed=") + 8;
        return line.substr(start, line.find("ms]") - start);
    };
    // Halves round up: 1.499999 ms gives 1 and 1.5 ms gives 2. Likewise 61,234,567,890 ns is
    // 61,234.56789 ms, which gives 61235.
    EXPECT_EQ(elapsed(1'499'999), "1");
    EXPECT_EQ(elapsed(1'500'000), "2");
    EXPECT_EQ(elapsed(499'999), "0");
    EXPECT_EQ(elapsed(61'234'567'890), "61235");
}

} // namespace
