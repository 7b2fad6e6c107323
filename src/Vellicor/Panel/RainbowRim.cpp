/*
 * Strokes a hairline rounded rectangle with a conical rainbow gradient. The widget renders that
 * stroke into an image at its current device-pixel size and ratio, and keeps only the bands along
 * the four edges. draw runs only when the pixel size or ratio changes, and each paint then draws
 * the stored bands at their logical positions.
 */
#include "Vellicor/Panel/RainbowRim.h"

#include <QConicalGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace Vellicor {

QGradientStops RainbowRim::logoRainbowStops() {
    // The first and last stops share a colour, so the seam where location 1 meets 0 is continuous.
    return {
        {0.0, QColor::fromRgbF(0.11f, 0.39f, 0.88f)},
        {0.33, QColor::fromRgbF(0.95f, 0.74f, 0.33f)},
        {0.66, QColor::fromRgbF(0.86f, 0.34f, 0.8f)},
        {1.0, QColor::fromRgbF(0.11f, 0.39f, 0.88f)},
    };
}

void RainbowRim::paint(QPainter& painter, const QRectF& card) {
    // Qt's conical gradient turns counter-clockwise from its start angle; the rim turns
    // clockwise from seamOffset, so it starts at the mirrored angle with mirrored stops.
    QConicalGradient gradient(card.center(), -360.0 * seamOffset);
    for (const QGradientStop& stop : logoRainbowStops()) {
        // Mirroring each location (s becomes 1 - s) turns Qt's counter-clockwise sweep into the
        // rim's clockwise order.
        gradient.setColorAt(1.0 - stop.first, stop.second);
    }
    QPen pen(QBrush(gradient), lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);

    QPainterPath outline;
    outline.addRoundedRect(card, cornerRadius, cornerRadius);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Multiplying keeps any opacity the caller already set.
    painter.setOpacity(painter.opacity() * opacity);
    painter.strokePath(outline, pen);
    painter.restore();
}

RainbowRim::RainbowRim(QWidget* parent) : CardOverlay(parent) {}

void RainbowRim::draw(const QSize& pixels, qreal ratio) {
    QImage whole(pixels, QImage::Format_ARGB32_Premultiplied);
    whole.setDevicePixelRatio(ratio);
    whole.fill(Qt::transparent);
    {
        QPainter painter(&whole);
        paint(painter, QRectF(rect()));
    }
    // The stroke keeps within a corner's radius and half a line of the edges.
    const int band = static_cast<int>(std::ceil((cornerRadius + lineWidth + 1) * ratio));
    const int width = pixels.width();
    const int height = pixels.height();
    bands_.clear();
    auto keep = [&](int x, int y, int w, int h) {
        QImage image = whole.copy(x, y, w, h);
        image.setDevicePixelRatio(ratio);
        // The position is stored in logical units, so it matches the ratio set on the copied
        // image.
        bands_.push_back({QPointF(x / ratio, y / ratio), std::move(image)});
    };
    // When the widget is too small for four separate bands, the whole image is kept.
    if (width <= 2 * band || height <= 2 * band) {
        keep(0, 0, width, height);
    } else {
        keep(0, 0, width, band);
        keep(0, height - band, width, band);
        // The side bands lie between the top and bottom bands, so the corners are not stored
        // twice.
        keep(0, band, band, height - 2 * band);
        keep(width - band, band, band, height - 2 * band);
    }
    drawnPixels_ = pixels;
    drawnRatio_ = ratio;
}

void RainbowRim::paintEvent(QPaintEvent*) {
    const qreal ratio = devicePixelRatioF();
    // The device-pixel size, rounded; an empty size draws nothing.
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (pixels.isEmpty()) {
        return;
    }
    if (drawnPixels_ != pixels || drawnRatio_ != ratio) {
        draw(pixels, ratio);
    }
    QPainter painter(this);
    for (const Band& band : bands_) {
        painter.drawImage(band.at, band.image);
    }
}

} // namespace Vellicor
