/*
 * Defines the page's virtual destructor, declared in the header, out of line.
 */
#include "Vellicor/Onboarding/OnboardingPage.h"

namespace Vellicor {

OnboardingPage::~OnboardingPage() = default;

} // namespace Vellicor
