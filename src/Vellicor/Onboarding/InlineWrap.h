#pragma once

#include <QLayout>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <optional>
#include <vector>

namespace Vellicor {

// A flow layout that sets its children like words of running text: left to right at their
// ideal size (never squeezed), `spacing` apart, a new line when the next child does not fit,
// lines `lineSpacing` apart, every child at the top of its line. A line breaks only when the
// next child needs strictly more than the room left; the first child of a line stays on it even
// when it alone is wider, and then extends past the right edge. Keeps no cache between passes.
class InlineWrap final : public QLayout {
public:
    InlineWrap(qreal spacing, qreal lineSpacing, QWidget* parent = nullptr);
    ~InlineWrap() override;

    // The size the children need when the lines wrap against the width (none: unbounded, one
    // line).
    static QSizeF measure(const std::vector<QSizeF>& sizes, std::optional<qreal> width, qreal spacing,
                          qreal lineSpacing);
    // The top-left corner of every child, set in bounds.
    static std::vector<QPointF> place(const std::vector<QSizeF>& sizes, const QRectF& bounds, qreal spacing,
                                      qreal lineSpacing);

    qreal horizontalSpacing() const { return spacing_; }
    qreal lineSpacing() const { return lineSpacing_; }

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    std::vector<QSizeF> idealSizes() const;
    QSize measuredWithMargins(std::optional<qreal> width) const;

    QList<QLayoutItem*> items_;
    qreal spacing_;
    qreal lineSpacing_;
};

} // namespace Vellicor
