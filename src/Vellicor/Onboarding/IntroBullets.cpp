/*
 * Builds the widgets of the introduction's bullets. Keycap and IntroInlineWord paint their own
 * text and report its measured size as both hint and minimum, so a wrapping layout never squeezes
 * them. ShortcutKeys sets key caps in a row with "+" labels between them. Both bullet kinds share
 * a row of a dot and content; the rich one wraps its pieces with InlineWrap inside a
 * height-for-width child widget. The rich bullet joins its pieces' accessible names into one
 * sentence.
 */
#include "Vellicor/Onboarding/IntroBullets.h"

#include "Vellicor/Onboarding/InlineWrap.h"
#include "Vellicor/Onboarding/OnboardingStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace Vellicor {

namespace {

constexpr int bulletSpacing = 12;
constexpr int plusPixelSize = 13;
constexpr int plusPadding = 1;
constexpr int keySpacing = 4;
constexpr qreal dotOpacity = 0.45;
constexpr qreal keycapTextOpacity = 0.9;
constexpr qreal keycapFillOpacity = 0.08;
constexpr qreal keycapStrokeOpacity = 0.12;

// The layout is installed on the bullet itself. The dot is top-aligned beside the first line, and
// the caller appends the content.
QHBoxLayout* bulletRow(QWidget* bullet) {
    auto* row = new QHBoxLayout(bullet);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(bulletSpacing);
    row->addWidget(new IntroBulletDot(bullet), 0, Qt::AlignTop);
    return row;
}

} // namespace

Keycap::Keycap(const QString& label, QWidget* parent) : QWidget(parent), label_(label) {
    setFont(OnboardingStyle::font(pixelSize, QFont::Medium));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    OnboardingStyle::setAccessibleSummary(*this, QAccessible::StaticText, label);
}

// The hint is the text advance plus 8 on each side, by the font height plus 3 above and below. A
// label 30 wide gives a cap 46 wide.
QSize Keycap::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(label_) + 2 * horizontalPadding,
            metrics.height() + 2 * verticalPadding};
}

void Keycap::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1-pixel outline on whole pixels, inside the widget.
    const QRectF plate = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(OnboardingStyle::primaryColor(palette(), keycapStrokeOpacity), 1));
    painter.setBrush(OnboardingStyle::primaryColor(palette(), keycapFillOpacity));
    painter.drawRoundedRect(plate, cornerRadius, cornerRadius);
    painter.setPen(OnboardingStyle::primaryColor(palette(), keycapTextOpacity));
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, label_);
}

ShortcutKeys::ShortcutKeys(const QStringList& keys, QWidget* parent) : QWidget(parent), keys_(keys) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(1, 0, 1, 0);
    row->setSpacing(keySpacing);
    // A "+" goes before every key but the first, so two keys give cap, plus, cap.
    for (qsizetype index = 0; index < keys.size(); ++index) {
        if (index > 0) {
            auto* plus =
                OnboardingStyle::makeText(QStringLiteral("+"), plusPixelSize, QFont::Normal,
                                          OnboardingStyle::secondaryColor(palette()), Qt::AlignCenter, this);
            // Turning off wrapping keeps the single "+" from being laid out over more than one
            // line.
            plus->setWordWrap(false);
            plus->setContentsMargins(plusPadding, 0, plusPadding, 0);
            row->addWidget(plus, 0, Qt::AlignVCenter);
        }
        row->addWidget(new Keycap(keys.at(index), this), 0, Qt::AlignVCenter);
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    OnboardingStyle::setAccessibleSummary(*this, QAccessible::StaticText, keys.join(QLatin1Char('+')));
}

IntroInlineWord::IntroInlineWord(const QString& word, QWidget* parent) : QWidget(parent), word_(word) {
    setFont(OnboardingStyle::font(introTextPixelSize));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    OnboardingStyle::setAccessibleSummary(*this, QAccessible::StaticText, word);
}

QSize IntroInlineWord::sizeHint() const {
    const QFontMetrics metrics(font());
    // There is no padding, so neighbouring words sit apart by InlineWrap's spacing alone.
    return {metrics.horizontalAdvance(word_), metrics.height()};
}

void IntroInlineWord::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(OnboardingStyle::secondaryColor(palette()));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, word_);
}

IntroBulletDot::IntroBulletDot(QWidget* parent) : QWidget(parent) {
    // The height is 7 + 5 = 12, and the dot is drawn in its bottom 5 pixels.
    setFixedSize(diameter, topPadding + diameter);
    OnboardingStyle::setAccessibleSummary(*this, QAccessible::Graphic, QString());
}

void IntroBulletDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor color = OnboardingStyle::secondaryColor(palette());
    // The palette colour's own alpha is scaled rather than replaced, so a translucent palette
    // colour stays proportionally faint.
    color.setAlphaF(color.alphaF() * static_cast<float>(dotOpacity));
    painter.setBrush(color);
    painter.drawEllipse(QRectF(0, topPadding, diameter, diameter));
}

IntroBullet::IntroBullet(const QString& text, QWidget* parent) : QWidget(parent) {
    QHBoxLayout* row = bulletRow(this);
    QLabel* label = OnboardingStyle::makeText(text, introTextPixelSize, QFont::Normal,
                                              OnboardingStyle::secondaryColor(palette()),
                                              Qt::AlignLeft | Qt::AlignTop, this);
    // Stretch 1 gives the label all the width left beside the dot, so long text wraps instead of
    // widening the row.
    row->addWidget(label, 1, Qt::AlignTop);
}

IntroRichBullet::IntroRichBullet(const std::vector<QWidget*>& content, QWidget* parent) : QWidget(parent) {
    QHBoxLayout* row = bulletRow(this);
    flow_ = new QWidget(this);
    auto* wrap = new InlineWrap(spacing, lineSpacing, flow_);
    QStringList sentence;
    for (QWidget* piece : content) {
        // Reparenting makes flow_ own each piece. The names are collected in the order given.
        piece->setParent(flow_);
        wrap->addWidget(piece);
        sentence.append(piece->accessibleName());
    }
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // This makes the parent layout ask flow_, and through it InlineWrap, for the height at the
    // width it grants, so the bullet grows as its words wrap.
    policy.setHeightForWidth(true);
    flow_->setSizePolicy(policy);
    row->addWidget(flow_, 1, Qt::AlignTop);
    OnboardingStyle::setAccessibleSummary(*this, QAccessible::StaticText, sentence.join(QLatin1Char(' ')));
}

} // namespace Vellicor
