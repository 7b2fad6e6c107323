#pragma once

#include <string_view>

namespace Vellicor {

// What a submission does with the answer.
enum class SubmitAction {
    showOutput,       // stream the answer into the panel
    replaceSelection, // write the finished answer over the selection in the source application
};

// The analytics value: "show_output" or "replace_selection".
constexpr std::string_view analyticsValue(SubmitAction action) {
    return action == SubmitAction::showOutput ? "show_output" : "replace_selection";
}

} // namespace Vellicor
