#pragma once

#include "Vellicor/Onboarding/OnboardingStep.h"

#include <QWidget>

namespace Vellicor {

// The step dots of the controls bar: the current step a wide capsule in the accent colour, the
// steps done accent dots, the steps to come faint dots. For assistive technologies it is one
// label, "Step 2 of 3".
class OnboardingStepIndicator final : public QWidget {
public:
    static constexpr int itemSpacing = 10;
    static constexpr int minimumWidth = 92;
    static constexpr QSize currentSize{28, 8};
    static constexpr int dotSize = 8;

    explicit OnboardingStepIndicator(OnboardingStep currentStep, QWidget* parent = nullptr);

    OnboardingStep currentStep() const { return currentStep_; }
    void setCurrentStep(OnboardingStep step);
    // "Step %lld of %lld" filled with the step's number and the number of steps.
    static QString accessibleLabel(OnboardingStep step);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    OnboardingStep currentStep_;
};

} // namespace Vellicor
