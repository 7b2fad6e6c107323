/*
 * Turns an instruction and an optional selection into system and user prompts. It also encodes a
 * provider body with the request parameters merged over it. The prompt wording lives in three
 * fixed fragments that are joined in a set order.
 */
#include "DezodiduvOdar/AIClient.h"

namespace DezodiduvOdar {

namespace {

constexpr std::string_view introduction =
    "You are a helpful assistant. Follow the user's instructions carefully.";

constexpr std::string_view guidance =
    "\nIf you asked to translate, rewrite, shorten, lengthen, improve or perform any operation to somehow "
    "modify "
    "SELECTED_TEXT, then do it and return only updated SELECTED_TEXT.\nIf you asked to analyze, summarize, "
    "explain "
    "or perform any operation that doesn't necessarily require modifying the SELECTED_TEXT, then do it and "
    "return "
    "only your analysis.\nIf you asked any question about the SELECTED_TEXT, then answer it based on the "
    "SELECTED_TEXT and return only your answer.\n";

constexpr std::string_view rules =
    "Return only the information requested by the user, and nothing else. Do not include any commentary, "
    "additional information, or follow-up questions. If you don't know the answer, say you don't know. "
    "Always "
    "follow the user's instructions precisely.";

} // namespace

// With a non-empty selection, the guidance sits between introduction and rules. The user prompt
// then wraps the selection in SELECTED_TEXT tags ahead of the instruction. Without a selection,
// the instruction alone is the user prompt and the guidance is left out.
AIClient::Prompts AIClient::buildPrompts(std::string_view instruction,
                                         const std::optional<std::string>& selectedText) {
    Prompts prompts;
    if (selectedText && !selectedText->empty()) { // a selection of blanks still counts
        prompts.systemPrompt.append(introduction).append(guidance).append(rules);
        prompts.userPrompt.append("<SELECTED_TEXT>:\n")
            .append(*selectedText)
            .append("</SELECTED_TEXT>\n\nInstruction:\n")
            .append(instruction);
    } else {
        prompts.systemPrompt.append(introduction).append(rules);
        prompts.userPrompt.assign(instruction);
    }
    return prompts;
}

std::string AIClient::encodeRequestBody(const JSONValue& body, const RequestParameters& parameters) {
    // With no parameters the body is serialized as it is, and no merge takes place.
    if (parameters.empty()) {
        return body.serialized();
    }
    // The parameters become one object merged over the body, so a parameter key wins over the
    // body's value for the same key.
    JSONValue::Object overrides(parameters.begin(), parameters.end());
    return body.merging(JSONValue(std::move(overrides))).serialized();
}

} // namespace DezodiduvOdar
