#pragma once

namespace Vellicor {

// What a submission does with the answer.
enum class SubmitAction {
    showOutput,       // stream the answer into the panel
    replaceSelection, // write the finished answer over the selection in the source application
};

} // namespace Vellicor
