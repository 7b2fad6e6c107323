/*
 * Paints the step dots in a row centred in the widget: a capsule for the current step and a dot
 * for each other step, with earlier steps in the accent colour. setCurrentStep stores the step,
 * updates the accessible name and schedules a repaint. The size hint is the content width, raised
 * to minimumWidth.
 */
#include "Vellicor/Onboarding/OnboardingStepIndicator.h"

#include "Vellicor/Onboarding/OnboardingStyle.h"

#include <QAccessible>
#include <QPainter>
#include <algorithm>

namespace Vellicor {

namespace {

// Alpha of the dots for steps already done.
constexpr qreal doneOpacity = 0.9;
// Alpha of the dots for steps still to come.
constexpr qreal toComeOpacity = 0.18;

int contentWidth() {
    // With 3 steps: 28 + 2·8 + 2·10 = 64 pixels, so sizeHint returns minimumWidth, 92.
    const int steps = static_cast<int>(allOnboardingSteps.size());
    return OnboardingStepIndicator::currentSize.width() + (steps - 1) * OnboardingStepIndicator::dotSize +
           (steps - 1) * OnboardingStepIndicator::itemSpacing;
}

} // namespace

OnboardingStepIndicator::OnboardingStepIndicator(OnboardingStep currentStep, QWidget* parent)
    : QWidget(parent), currentStep_(currentStep) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The indicator is exposed to assistive technologies as one static-text element named, e.g.,
    // "Step 1 of 3".
    OnboardingStyle::setAccessibleSummary(*this, QAccessible::StaticText, accessibleLabel(currentStep));
}

QString OnboardingStepIndicator::accessibleLabel(OnboardingStep step) {
    return QString::asprintf("Step %lld of %lld", static_cast<long long>(rawValue(step) + 1),
                             static_cast<long long>(allOnboardingSteps.size()));
}

void OnboardingStepIndicator::setCurrentStep(OnboardingStep step) {
    // Setting the same step again changes nothing and triggers no repaint.
    if (step == currentStep_) {
        return;
    }
    currentStep_ = step;
    // Only the name changes here; the summary role was set up once in the constructor.
    setAccessibleName(accessibleLabel(step));
    update();
}

QSize OnboardingStepIndicator::sizeHint() const {
    return {std::max(minimumWidth, contentWidth()), currentSize.height()};
}

void OnboardingStepIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // At width 92 the row starts at (92 − 64) / 2 = 14.
    qreal x = (width() - contentWidth()) / 2.0;
    const qreal middle = height() / 2.0;
    for (OnboardingStep step : allOnboardingSteps) {
        if (step == currentStep_) {
            const QRectF capsule(x, middle - currentSize.height() / 2.0, currentSize.width(),
                                 currentSize.height());
            painter.setBrush(OnboardingStyle::accentColor(palette()));
            // A radius of half the height (4) gives the capsule round ends.
            painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
            x += currentSize.width();
        } else {
            // Steps with a lower raw value than the current one are done.
            const bool done = rawValue(step) < rawValue(currentStep_);
            painter.setBrush(done ? OnboardingStyle::accentColor(palette(), doneOpacity)
                                  : OnboardingStyle::primaryColor(palette(), toComeOpacity));
            painter.drawEllipse(QRectF(x, middle - dotSize / 2.0, dotSize, dotSize));
            x += dotSize;
        }
        x += itemSpacing;
    }
}

} // namespace Vellicor
