#pragma once

#include "Vellicor/Onboarding/OnboardingPage.h"

#include <QPixmap>

namespace Vellicor {

// The first page: the application's icon and name, the tagline and four bullets on how to use
// it, two of them with key caps. The caps show the fixed keys of the defaults (Alt+Space,
// Ctrl+Return, Return), whatever shortcut the user has set. No state, no actions, no signals.
class OnboardingIntroStep final : public OnboardingPage {
    Q_OBJECT

public:
    static constexpr int iconSize = 96;
    static constexpr int bulletsWidth = 360;

    explicit OnboardingIntroStep(QWidget* parent = nullptr);
};

// The application's icon, rounded, with a soft shadow below it.
class AppIconView final : public QWidget {
public:
    explicit AppIconView(int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap icon_;
};

} // namespace Vellicor
