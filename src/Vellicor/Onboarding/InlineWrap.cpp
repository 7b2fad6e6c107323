/*
 * Lays out child items left to right and wraps them into lines. The same algorithm is written
 * twice: measure computes the size the lines take for a given width, and place computes each
 * child's origin inside bounds. Both break a line under the same test. The QLayout overrides
 * collect the ideal sizes of non-empty items, pass them to these static functions and add the
 * margins. setGeometry then applies the origins in item order.
 */
#include "Vellicor/Onboarding/InlineWrap.h"

#include <QWidget>
#include <algorithm>
#include <cmath>
#include <limits>

namespace Vellicor {

InlineWrap::InlineWrap(qreal spacing, qreal lineSpacing, QWidget* parent)
    : QLayout(parent), spacing_(spacing), lineSpacing_(lineSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

InlineWrap::~InlineWrap() {
    // The layout owns its items, so each one taken out is deleted.
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

QSizeF InlineWrap::measure(const std::vector<QSizeF>& sizes, std::optional<qreal> width, qreal spacing,
                           qreal lineSpacing) {
    // With no width, the limit is so large that no line breaks.
    const qreal available = width.value_or(std::numeric_limits<qreal>::max());
    qreal x = 0;
    qreal y = 0;
    qreal lineHeight = 0;
    qreal widestLine = 0;
    for (const QSizeF& size : sizes) {
        // x includes the spacing after the last child, so the test is "child plus one gap already
        // counted". For example, with available 100, spacing 3 and three children 40 wide: after
        // two, x is 86, and 86+40 exceeds 100, so the line breaks. widestLine becomes 83, and the
        // result is 83 wide.
        if (x > 0 && x + size.width() > available) {
            widestLine = std::max(widestLine, x - spacing);
            y += lineHeight + lineSpacing;
            x = 0;
            lineHeight = 0;
        }
        x += size.width() + spacing;
        lineHeight = std::max(lineHeight, size.height());
    }
    // With no sizes, x is 0 and x - spacing is negative, so the 0 floor gives an empty size.
    return {std::max({widestLine, x - spacing, qreal(0)}), y + lineHeight};
}

std::vector<QPointF> InlineWrap::place(const std::vector<QSizeF>& sizes, const QRectF& bounds, qreal spacing,
                                       qreal lineSpacing) {
    std::vector<QPointF> origins;
    origins.reserve(sizes.size());
    qreal x = bounds.left();
    qreal y = bounds.top();
    qreal lineHeight = 0;
    for (const QSizeF& size : sizes) {
        // bounds.right() of a QRectF is left plus width, which matches measure's limit, so both
        // break at the same children.
        if (x > bounds.left() && x + size.width() > bounds.right()) {
            x = bounds.left();
            y += lineHeight + lineSpacing;
            lineHeight = 0;
        }
        origins.emplace_back(x, y);
        x += size.width() + spacing;
        lineHeight = std::max(lineHeight, size.height());
    }
    return origins;
}

void InlineWrap::addItem(QLayoutItem* item) {
    items_.append(item);
    invalidate();
}

int InlineWrap::count() const {
    return static_cast<int>(items_.size());
}

QLayoutItem* InlineWrap::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* InlineWrap::takeAt(int index) {
    if (index < 0 || index >= items_.size()) {
        return nullptr;
    }
    QLayoutItem* item = items_.takeAt(index);
    invalidate();
    return item;
}

Qt::Orientations InlineWrap::expandingDirections() const {
    return {};
}

bool InlineWrap::hasHeightForWidth() const {
    return true;
}

std::vector<QSizeF> InlineWrap::idealSizes() const {
    std::vector<QSizeF> sizes;
    sizes.reserve(static_cast<std::size_t>(items_.size()));
    for (QLayoutItem* item : items_) {
        // Empty items, such as hidden widgets, take neither room nor spacing.
        if (!item->isEmpty()) {
            sizes.emplace_back(item->sizeHint());
        }
    }
    return sizes;
}

QSize InlineWrap::measuredWithMargins(std::optional<qreal> width) const {
    const QMargins margins = contentsMargins();
    const int horizontal = margins.left() + margins.right();
    // The width given includes the margins, so the lines wrap against the content width only.
    if (width) {
        *width -= horizontal;
    }
    const QSizeF size = measure(idealSizes(), width, spacing_, lineSpacing_);
    // Rounding up keeps fractional spacing from clipping the last pixel.
    return QSize(static_cast<int>(std::ceil(size.width())) + horizontal,
                 static_cast<int>(std::ceil(size.height())) + margins.top() + margins.bottom());
}

int InlineWrap::heightForWidth(int width) const {
    return measuredWithMargins(qreal(width)).height();
}

QSize InlineWrap::sizeHint() const {
    return measuredWithMargins(std::nullopt);
}

QSize InlineWrap::minimumSize() const {
    // As narrow as the widest child, which no line can break.
    QSize widest;
    for (const QSizeF& size : idealSizes()) {
        // Both width and height take the largest child's value.
        widest = widest.expandedTo(size.toSize());
    }
    const QMargins margins = contentsMargins();
    return widest + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

void InlineWrap::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRectF bounds = QRectF(rect).marginsRemoved(QMarginsF(contentsMargins()));
    const std::vector<QSizeF> sizes = idealSizes();
    const std::vector<QPointF> origins = place(sizes, bounds, spacing_, lineSpacing_);
    std::size_t index = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) {
            continue;
        }
        // index counts only non-empty items, which keeps it aligned with origins and sizes; those
        // were built skipping the same items.
        const QPointF origin = origins[index];
        item->setGeometry(
            QRect(QPoint(static_cast<int>(std::round(origin.x())), static_cast<int>(std::round(origin.y()))),
                  sizes[index].toSize()));
        ++index;
    }
}

} // namespace Vellicor
