/*
 * Builds the first onboarding page: a column of the app icon with a soft drop shadow, the title
 * and tagline, and a fixed-width list of four bullets. Stretches above and below keep the content
 * vertically centred. The rich bullets are assembled from small helpers that turn a sentence into
 * one widget per word and a key list into ShortcutKeys. The pieces are concatenated in reading
 * order and handed to IntroRichBullet, which becomes their parent.
 */
#include "Vellicor/Onboarding/OnboardingIntroStep.h"

#include "Vellicor/Onboarding/IntroBullets.h"
#include "Vellicor/Onboarding/OnboardingStyle.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace Vellicor {

namespace {

constexpr int pagePadding = 32;
constexpr int pageSpacing = 24;
constexpr int titleSpacing = 12;
constexpr int bulletSpacing = 14;
constexpr int titlePixelSize = 34;
constexpr int taglinePixelSize = 16;
constexpr qreal iconCornerRadius = 24;
constexpr qreal shadowOpacity = 0.12;
constexpr qreal shadowBlur = 36; // a blur radius of 18 as the designers measure it
constexpr qreal shadowOffset = 10;

// The text is split on single spaces, and empty parts from doubled spaces are dropped. Punctuation
// stays with its word, so "selection," is one piece. The widgets start without a parent.
std::vector<QWidget*> words(const QString& text) {
    std::vector<QWidget*> pieces;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        pieces.push_back(new IntroInlineWord(word));
    }
    return pieces;
}

// Each braced {keys(...)} in the callers is a one-element vector, so words and key combinations
// can be mixed in one list.
std::vector<QWidget*> joined(std::initializer_list<std::vector<QWidget*>> parts) {
    std::vector<QWidget*> pieces;
    for (const auto& part : parts) {
        pieces.insert(pieces.end(), part.begin(), part.end());
    }
    return pieces;
}

QWidget* keys(const QStringList& names) {
    return new ShortcutKeys(names);
}

} // namespace

AppIconView::AppIconView(int size, QWidget* parent) : QWidget(parent) {
    setFixedSize(size, size);
    // The application's window icon is preferred; the bundled image is used only when none is set.
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull()) {
        icon = QIcon(QStringLiteral(":/vellicor/menubar-icon.png"));
    }
    // The pixmap is rendered once, at the device pixel ratio the widget reports at construction;
    // paintEvent only draws it.
    icon_ = icon.pixmap(QSize(size, size), devicePixelRatioF());
    auto* shadow = new QGraphicsDropShadowEffect(this);
    // 255 × 0.12 = 30.6, which the cast truncates to an alpha of 30.
    shadow->setColor(QColor(0, 0, 0, static_cast<int>(255 * shadowOpacity)));
    shadow->setBlurRadius(shadowBlur);
    shadow->setOffset(0, shadowOffset);
    // The widget takes ownership of the effect.
    setGraphicsEffect(shadow);
    OnboardingStyle::setAccessibleSummary(*this, QAccessible::Graphic, QString());
}

void AppIconView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    // Clipping rounds the icon's corners with a radius of 24, whatever the image's own shape.
    clip.addRoundedRect(QRectF(rect()), iconCornerRadius, iconCornerRadius);
    painter.setClipPath(clip);
    painter.drawPixmap(rect(), icon_);
}

OnboardingIntroStep::OnboardingIntroStep(QWidget* parent) : OnboardingPage(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(pagePadding, pagePadding, pagePadding, pagePadding);
    column->setSpacing(pageSpacing);
    // This stretch and the last one share the spare height equally, which centres the content
    // vertically.
    column->addStretch(1);

    column->addWidget(new AppIconView(iconSize, this), 0, Qt::AlignHCenter);

    auto* titles = new QVBoxLayout();
    titles->setSpacing(titleSpacing);
    QLabel* title =
        OnboardingStyle::makeText(QStringLiteral("Vellicor"), titlePixelSize, QFont::Bold,
                                  OnboardingStyle::primaryColor(palette()), Qt::AlignHCenter, this);
    titles->addWidget(title);
    titles->addWidget(OnboardingStyle::makeText(
        QStringLiteral("Select any text. Rewrite, translate, summarize, or reply instantly."),
        taglinePixelSize, QFont::Normal, OnboardingStyle::secondaryColor(palette()), Qt::AlignHCenter, this));
    column->addLayout(titles);

    auto* bullets = new QWidget(this);
    // The fixed width sets where the rich bullets wrap, whatever the window's width.
    bullets->setFixedWidth(bulletsWidth);
    auto* list = new QVBoxLayout(bullets);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(bulletSpacing);
    list->addWidget(new IntroBullet(QStringLiteral("Select any text."), bullets));
    list->addWidget(new IntroRichBullet(joined({words(QStringLiteral("Press")),
                                                {keys({QStringLiteral("Alt"), QStringLiteral("Space")})},
                                                words(QStringLiteral("to show Vellicor."))}),
                                        bullets));
    list->addWidget(new IntroBullet(QStringLiteral("Type what you want to do."), bullets));
    list->addWidget(new IntroRichBullet(joined({words(QStringLiteral("Press")),
                                                {keys({QStringLiteral("Ctrl"), QStringLiteral("Return")})},
                                                words(QStringLiteral("to replace the selection, or")),
                                                {keys({QStringLiteral("Return")})},
                                                words(QStringLiteral("to see the output inside the bar."))}),
                                        bullets));
    // The bullet block is centred horizontally as a whole, while its texts stay left-aligned.
    column->addLayout(OnboardingStyle::centered(bullets));

    column->addStretch(1);
}

} // namespace Vellicor
