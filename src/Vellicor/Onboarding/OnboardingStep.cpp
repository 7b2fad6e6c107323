/*
 * Maps each setup step to its analytics name and to the label of the forward button.
 */
#include "Vellicor/Onboarding/OnboardingStep.h"

namespace Vellicor {

std::string_view analyticsName(OnboardingStep step) {
    switch (step) {
    case OnboardingStep::intro:
        return "intro";
    case OnboardingStep::permissions:
        return "permissions";
    case OnboardingStep::providers:
        return "providers";
    }
    // Reached only with a value that matches none of the three enumerators.
    return {};
}

std::string_view forwardButtonLabel(OnboardingStep step) {
    // Only providers, the last step, gets "Complete".
    return step == OnboardingStep::providers ? "Complete" : "Next";
}

} // namespace Vellicor
