#pragma once

#include "Vellicor/Panel/CardOverlay.h"

#include <QGradientStops>
#include <QImage>
#include <QRectF>

class QPainter;

namespace Vellicor {

// The permanent hairline rim around the command card, coloured by the angle around the card's
// centre (clockwise from the seam offset), drawn over the card. Stroking it with its conical
// gradient is the costliest drawing of the card (the raster engine spreads it over threads), so
// the widget keeps it drawn once per size and copies that at every paint.
class RainbowRim : public CardOverlay {
public:
    static constexpr qreal cornerRadius = 14; // also the card's own corner radius
    static constexpr qreal lineWidth = 0.9;
    static constexpr qreal opacity = 1.0;
    static constexpr qreal seamOffset = 0.125; // turns, clockwise from the 3 o'clock direction

    // The rim's colours with their locations along the clockwise turn (0 to 1).
    static QGradientStops logoRainbowStops();

    // Strokes the rim along the rounded outline of card.
    static void paint(QPainter& painter, const QRectF& card);

    explicit RainbowRim(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage drawn_; // the rim at the widget's size and device pixel ratio
};

} // namespace Vellicor
