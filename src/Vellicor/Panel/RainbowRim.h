#pragma once

#include "Vellicor/Panel/CardOverlay.h"

#include <QGradientStops>
#include <QImage>
#include <QRectF>
#include <vector>

class QPainter;

namespace Vellicor {

// The permanent hairline rim around the command card, coloured by the angle around the card's
// centre (clockwise from the seam offset), drawn over the card. Stroking it with its conical
// gradient is the costliest drawing of the card (the raster engine spreads it over threads), so
// the widget keeps it drawn once per size and copies that at every paint: only the four bands
// along the edges that hold it, since the whole widget's image (about 1 MiB) would stay in the
// idle agent after the first opening.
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
    struct Band {
        QPointF at; // logical position in the widget
        QImage image;
    };

    void draw(const QSize& pixels, qreal ratio);

    QSize drawnPixels_;
    qreal drawnRatio_ = 0;
    std::vector<Band> bands_; // the rim at drawnPixels_ and drawnRatio_
};

} // namespace Vellicor
