/*
 * Draws the setup pages' three pictures with QPainter. Each draw function takes the side s of the
 * square widget and places every shape at fractions of s, so a picture scales with the size given
 * to the constructor. paintEvent picks the function by kind and passes the widget's colour; the
 * checkmark's tick is always white.
 */
#include "Vellicor/Onboarding/OnboardingSymbol.h"

#include "Vellicor/Onboarding/OnboardingStyle.h"

#include <QPainter>
#include <QPainterPath>

namespace Vellicor {

namespace {

// A four-pointed sparkle centred on c, r from the centre to a point.
QPainterPath sparkle(QPointF c, qreal r) {
    // The control points sit 0.22·r off the centre on each diagonal and pull the edges inward. For
    // r = 10, the tips are 10 from the centre and the curves bend toward points 2.2 off it.
    const qreal waist = r * 0.22;
    QPainterPath path;
    // Starts at the top tip and goes through the right, bottom and left tips back to the top.
    path.moveTo(c.x(), c.y() - r);
    path.quadTo(c.x() + waist, c.y() - waist, c.x() + r, c.y());
    path.quadTo(c.x() + waist, c.y() + waist, c.x(), c.y() + r);
    path.quadTo(c.x() - waist, c.y() + waist, c.x() - r, c.y());
    path.quadTo(c.x() - waist, c.y() - waist, c.x(), c.y() - r);
    path.closeSubpath();
    return path;
}

void drawAccessibility(QPainter& painter, qreal s, const QColor& color) {
    // The stroke is 6% of s, and the circle is inset by half the stroke so it stays inside the
    // widget. For s = 64: a 3.84 stroke and a circle at 1.92 with a diameter of 60.16.
    const qreal line = s * 0.06;
    painter.setPen(QPen(color, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(line / 2, line / 2, s - line, s - line));
    // The figure: head, arms open, body and legs.
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // The head, a filled disc with radius 0.075·s.
    painter.drawEllipse(QPointF(s * 0.5, s * 0.27), s * 0.075, s * 0.075);
    painter.setPen(QPen(color, s * 0.07, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Arms across at 0.41·s, the body down to 0.6·s, then two legs out to 0.38·s and 0.62·s.
    painter.drawLine(QPointF(s * 0.27, s * 0.41), QPointF(s * 0.73, s * 0.41));
    painter.drawLine(QPointF(s * 0.5, s * 0.41), QPointF(s * 0.5, s * 0.6));
    painter.drawLine(QPointF(s * 0.5, s * 0.6), QPointF(s * 0.38, s * 0.78));
    painter.drawLine(QPointF(s * 0.5, s * 0.6), QPointF(s * 0.62, s * 0.78));
}

void drawProviders(QPainter& painter, qreal s, const QColor& color) {
    // Three outlined cards, each wider and lower than the last: the top one at alpha 0.45, the
    // middle at 0.7, the front card at full colour.
    const qreal line = s * 0.05;
    painter.setBrush(Qt::NoBrush);
    QColor faint = color;
    faint.setAlphaF(0.45f);
    painter.setPen(QPen(faint, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawRoundedRect(QRectF(s * 0.22, s * 0.14, s * 0.56, s * 0.1), s * 0.05, s * 0.05);
    QColor middle = color;
    middle.setAlphaF(0.7f);
    painter.setPen(QPen(middle, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawRoundedRect(QRectF(s * 0.14, s * 0.27, s * 0.72, s * 0.1), s * 0.05, s * 0.05);
    painter.setPen(QPen(color, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawRoundedRect(QRectF(s * 0.06, s * 0.42, s * 0.88, s * 0.5), s * 0.1, s * 0.1);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // Both sparkles lie inside the front card, which spans 0.42·s to 0.92·s vertically.
    painter.drawPath(sparkle(QPointF(s * 0.44, s * 0.67), s * 0.16));
    painter.drawPath(sparkle(QPointF(s * 0.68, s * 0.56), s * 0.08));
}

void drawCheckmark(QPainter& painter, qreal s, const QColor& color) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // The disc fills the whole widget; the tick over it is drawn in white at 12% of s.
    painter.drawEllipse(QRectF(0, 0, s, s));
    painter.setPen(QPen(Qt::white, s * 0.12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    QPainterPath tick;
    tick.moveTo(s * 0.29, s * 0.52);
    tick.lineTo(s * 0.44, s * 0.67);
    tick.lineTo(s * 0.72, s * 0.36);
    painter.drawPath(tick);
}

} // namespace

OnboardingSymbol::OnboardingSymbol(Kind kind, int size, QColor color, QWidget* parent)
    : QWidget(parent), kind_(kind), color_(color) {
    // The fixed square size is what lets paintEvent use width() as the side.
    setFixedSize(size, size);
    // Exposed with the Graphic role and no name, as a decorative picture.
    OnboardingStyle::setAccessibleSummary(*this, QAccessible::Graphic, QString());
}

void OnboardingSymbol::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Height equals width because of setFixedSize in the constructor.
    const qreal size = width();
    switch (kind_) {
    case Kind::accessibility:
        drawAccessibility(painter, size, color_);
        break;
    case Kind::providers:
        drawProviders(painter, size, color_);
        break;
    case Kind::checkmark:
        drawCheckmark(painter, size, color_);
        break;
    }
}

} // namespace Vellicor
