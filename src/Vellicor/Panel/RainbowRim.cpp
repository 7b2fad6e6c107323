#include "Vellicor/Panel/RainbowRim.h"

#include <QConicalGradient>
#include <QPainter>
#include <QPainterPath>

namespace Vellicor {

QGradientStops RainbowRim::logoRainbowStops() {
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
        gradient.setColorAt(1.0 - stop.first, stop.second);
    }
    QPen pen(QBrush(gradient), lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);

    QPainterPath outline;
    outline.addRoundedRect(card, cornerRadius, cornerRadius);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(painter.opacity() * opacity);
    painter.strokePath(outline, pen);
    painter.restore();
}

RainbowRim::RainbowRim(QWidget* parent) : CardOverlay(parent) {}

void RainbowRim::paintEvent(QPaintEvent*) {
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (pixels.isEmpty()) {
        return;
    }
    if (drawn_.size() != pixels || drawn_.devicePixelRatio() != ratio) {
        drawn_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        drawn_.setDevicePixelRatio(ratio);
        drawn_.fill(Qt::transparent);
        QPainter painter(&drawn_);
        paint(painter, QRectF(rect()));
    }
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), drawn_);
}

} // namespace Vellicor
