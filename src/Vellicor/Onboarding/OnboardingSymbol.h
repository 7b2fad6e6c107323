#pragma once

#include <QColor>
#include <QWidget>

namespace Vellicor {

// The drawn pictures of the setup pages (drawn here so they look the same on every icon
// theme). Decorative: assistive technologies see an unnamed image.
class OnboardingSymbol final : public QWidget {
public:
    enum class Kind {
        accessibility, // a figure in a circle
        providers,     // stacked cards with a sparkle
        checkmark,     // a filled circle with a tick
    };

    OnboardingSymbol(Kind kind, int size, QColor color, QWidget* parent = nullptr);

    Kind kind() const { return kind_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Kind kind_;
    QColor color_;
};

} // namespace Vellicor
