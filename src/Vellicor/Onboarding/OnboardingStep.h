#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace Vellicor {

// The setup window's steps, in the order the user walks through them.
enum class OnboardingStep { intro = 0, permissions = 1, providers = 2 };

inline constexpr std::array<OnboardingStep, 3> allOnboardingSteps{
    OnboardingStep::intro, OnboardingStep::permissions, OnboardingStep::providers};

constexpr int rawValue(OnboardingStep step) {
    return static_cast<int>(step);
}

// None outside 0 to 2.
constexpr std::optional<OnboardingStep> onboardingStep(int rawValue) {
    if (rawValue < 0 || rawValue >= static_cast<int>(allOnboardingSteps.size())) {
        return std::nullopt;
    }
    return allOnboardingSteps[static_cast<std::size_t>(rawValue)];
}

// The "step" parameter of the step signals: "intro", "permissions", "providers".
std::string_view analyticsName(OnboardingStep step);
// "Next", or "Complete" on the last step.
std::string_view forwardButtonLabel(OnboardingStep step);

} // namespace Vellicor
