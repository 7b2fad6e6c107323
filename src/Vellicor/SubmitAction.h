#pragma once

#include <string_view>

namespace Vellicor {

// What a submission does with the answer: stream it into the panel, or write the finished
// answer over the selection in the source application.
enum class SubmitAction { showOutput, replaceSelection };

// The analytics value: "show_output" or "replace_selection".
constexpr std::string_view analyticsValue(SubmitAction action) {
    return action == SubmitAction::showOutput ? "show_output" : "replace_selection";
}

} // namespace Vellicor
