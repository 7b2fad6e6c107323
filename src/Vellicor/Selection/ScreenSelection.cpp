/*
 * Lets the user drag a rectangle over a dimmed, frameless, always-on-top window that can cover a
 * whole screen. On release, the rectangle goes to a callback in global screen coordinates. The
 * rectangle is also logged in view, window and screen terms.
 */
#include "Vellicor/Selection/ScreenSelection.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <charconv>
#include <cmath>

namespace Vellicor {

namespace {

// to_chars gives the shortest form that reads back to the same double. ".0" is added only when
// there is no point, exponent or 'n' (as in inf and nan), so 12 prints as "12.0" and 1e+20 stays
// as it is.
std::string shortestNumber(double value) {
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, error == std::errc() ? end : buffer);
    if (text.find_first_of(".eEn") == std::string::npos) {
        text += ".0";
    }
    return text;
}

} // namespace

// For example, (10, 20.5, 300, 40) prints as "(10.0, 20.5, 300.0, 40.0)".
std::string rectDescription(const QRectF& rect) {
    return "(" + shortestNumber(rect.x()) + ", " + shortestNumber(rect.y()) + ", " +
           shortestNumber(rect.width()) + ", " + shortestNumber(rect.height()) + ")";
}

// With a screen, the window takes that screen's whole geometry. The translucent background lets
// paintEvent dim it and cut a hole in it.
SelectionOverlayWindow::SelectionOverlayWindow(QScreen* screen)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::StrongFocus);
    if (screen != nullptr) {
        setScreen(screen);
        setGeometry(screen->geometry());
    }
}

SelectionOverlayView::SelectionOverlayView(std::function<void(const QRectF&)> onSelection,
                                           DezodiduvOdar::AILogger& logger, QWidget* parent)
    : QWidget(parent), onSelection_(std::move(onSelection)), logger_(logger) {
    setFocusPolicy(Qt::StrongFocus);
}

// Drag corners in any order give a normalised rectangle: start (50,80) and current (20,100) give
// (20,80,30,20). There is none before the first press.
std::optional<QRectF> SelectionOverlayView::selectionRect() const {
    if (!startPoint_ || !currentPoint_) {
        return std::nullopt;
    }
    return QRectF(
        std::min(startPoint_->x(), currentPoint_->x()), std::min(startPoint_->y(), currentPoint_->y()),
        std::abs(startPoint_->x() - currentPoint_->x()), std::abs(startPoint_->y() - currentPoint_->y()));
}

// A press starts a new rectangle of zero size at the pointer.
void SelectionOverlayView::mousePressEvent(QMouseEvent* event) {
    startPoint_ = event->position();
    currentPoint_ = event->position();
    update();
}

void SelectionOverlayView::mouseMoveEvent(QMouseEvent* event) {
    currentPoint_ = event->position();
    update();
}

void SelectionOverlayView::mouseReleaseEvent(QMouseEvent* event) {
    currentPoint_ = event->position();
    update();
    const auto viewRect = selectionRect();
    if (!viewRect) {
        return;
    }
    QWidget* host = window();
    // A view that is its own window has no window to map through, so its coordinates are passed as
    // they are.
    if (host == this) {
        logger_.info("Selection rects: view=" + rectDescription(*viewRect) +
                     " window=none screen=" + rectDescription(*viewRect));
        onSelection_(*viewRect);
        return;
    }
    // mapTo and mapToGlobal take whole points, so the top-left is rounded and its fraction added
    // back: x 10.6 maps as 11, then -0.4.
    const QRectF windowRect(QPointF(mapTo(host, viewRect->topLeft().toPoint())) +
                                (viewRect->topLeft() - viewRect->topLeft().toPoint()),
                            viewRect->size());
    const QRectF screenRect(QPointF(host->mapToGlobal(windowRect.topLeft().toPoint())) +
                                (windowRect.topLeft() - windowRect.topLeft().toPoint()),
                            windowRect.size());
    logger_.info("Selection rects: view=" + rectDescription(*viewRect) +
                 " window=" + rectDescription(windowRect) + " screen=" + rectDescription(screenRect) +
                 " windowFrame=" + rectDescription(host->frameGeometry()));
    onSelection_(screenRect);
}

// Dims the whole view with 35% black, clears the selection to show what lies beneath, and outlines
// it in white.
void SelectionOverlayView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.35));
    if (const auto selected = selectionRect()) {
        painter.save();
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillRect(*selected, Qt::transparent);
        painter.restore();
        painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.9), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(*selected);
    }
}

} // namespace Vellicor
