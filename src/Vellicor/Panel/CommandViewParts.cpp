/*
 * Draws the command view's small parts by hand, each repainting only when its state changes.
 * SelectionPreview shows a bar and an elided line of text, or a rounded thumbnail instead.
 * CommandBadge sizes its highlight from the input field's font and elides the instruction into the
 * room left after it. ResponseViewer never follows links itself but passes http, https and mailto
 * links to the opener it is given. CopyHintButton blends a hover and a copied progress, each
 * driven by its own animation that repaints on every step.
 */
#include "Vellicor/Panel/CommandViewParts.h"

#include "Vellicor/Panel/CommandInputField.h"
#include "Vellicor/Panel/ResponseRenderer.h"

#include <QApplication>
#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <algorithm>
#include <cmath>

namespace Vellicor {

namespace {

// The application's font at a fixed pixel size and normal weight, so the parts measure the same
// whatever size or weight the application font has.
QFont systemFont(int pixelSize) {
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Normal);
    return font;
}

// Opacity is clamped to 0..1, so sums like 0.45 + 0.45 * hover can never leave the valid alpha
// range.
QColor white(qreal opacity) {
    QColor color(Qt::white);
    color.setAlphaF(static_cast<float>(std::clamp<qreal>(opacity, 0, 1)));
    return color;
}

// Linear blend of every channel, alpha included: fraction 0 gives from, 1 gives to; white at alpha
// 0.08 mixed halfway into opaque green has alpha (0.08 + 1) / 2 = 0.54.
QColor mixed(const QColor& from, const QColor& to, qreal fraction) {
    const auto channel = [fraction](float a, float b) { return a + (b - a) * static_cast<float>(fraction); };
    return QColor::fromRgbF(channel(from.redF(), to.redF()), channel(from.greenF(), to.greenF()),
                            channel(from.blueF(), to.blueF()), channel(from.alphaF(), to.alphaF()));
}

// The desktop's dark-appearance green of confirmations.
const QColor systemGreen(48, 209, 88);

// Restarts from the value now shown, so reversing midway (the pointer leaving while the hover
// still fades in) continues without a jump; a value that was never set counts as 0.
void animateTo(QVariantAnimation& animation, qreal target, int milliseconds) {
    const qreal current = animation.currentValue().isValid() ? animation.currentValue().toReal() : 0;
    animation.stop();
    animation.setStartValue(current);
    animation.setEndValue(target);
    animation.setDuration(milliseconds);
    animation.setEasingCurve(QEasingCurve::InOutQuad);
    animation.start();
}

// An animation that has produced no value yet reads as 0, so paint code needs no special case.
qreal progress(const QVariantAnimation& animation) {
    const QVariant value = animation.currentValue();
    return value.isValid() ? value.toReal() : 0;
}

} // namespace

// MARK: SelectionPreview

SelectionPreview::SelectionPreview(QWidget* parent) : QWidget(parent) {
    // The preview takes no clicks; they go to whatever lies beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SelectionPreview::setPreview(const QString& text, const QImage& image) {
    // Images compare by their data's identity: a pixel comparison on every layout would cost.
    if (text == text_ && image.cacheKey() == image_.cacheKey()) {
        return;
    }
    text_ = text;
    image_ = image;
    // Drawn by hand, so screen readers get the preview through the accessible name.
    setAccessibleName(text);
    update();
}

// An image line is always 20 high; a text line is the taller of the 14 px bar and the base font's
// line height.
int SelectionPreview::contentHeight() const {
    if (!image_.isNull()) {
        return imageHeight;
    }
    return std::max(barHeight, QFontMetrics(ResponseRenderer::baseFont()).height());
}

QSizeF SelectionPreview::imageSize(const QSize& image) {
    // Scales down only: a 120×60 image gives scale 20/60, so 40×20; a 10-high image keeps scale 1.
    // A height of 0 or 1 also keeps scale 1 and avoids dividing by zero.
    const qreal scale = image.height() > 1 ? std::min<qreal>(qreal(imageHeight) / image.height(), 1) : 1;
    return {image.width() * scale, qreal(imageHeight)};
}

QString SelectionPreview::displayedText() const {
    if (!image_.isNull() || text_.isEmpty()) {
        return {};
    }
    // The text begins after the 2 px bar and 6 px spacing; a width below 8 would go negative, so
    // it is clamped to 0 before eliding.
    const int available = width() - barWidth - barSpacing;
    return QFontMetrics(ResponseRenderer::baseFont())
        .elidedText(text_, Qt::ElideRight, std::max(available, 0));
}

void SelectionPreview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal middle = height() / 2.0;
    // With an image, only the thumbnail is drawn, clipped to rounded corners and vertically
    // centred; the bar and text are skipped.
    if (!image_.isNull()) {
        const QSizeF size = imageSize(image_.size());
        const QRectF target(0, middle - size.height() / 2, size.width(), size.height());
        QPainterPath clip;
        clip.addRoundedRect(target, imageCornerRadius, imageCornerRadius);
        painter.setClipPath(clip);
        painter.drawImage(target, image_);
        return;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(white(barOpacity));
    painter.drawRoundedRect(QRectF(0, middle - barHeight / 2.0, barWidth, barHeight), barCornerRadius,
                            barCornerRadius);
    painter.setFont(ResponseRenderer::baseFont());
    painter.setPen(white(textOpacity));
    // Same width as displayedText uses, so the elided text fits the rectangle it is drawn into.
    const QRectF textRect(barWidth + barSpacing, 0, width() - barWidth - barSpacing, height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, displayedText());
}

// MARK: CommandBadge

CommandBadge::CommandBadge(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CommandBadge::setCommand(const QString& command, const QString& instruction) {
    if (command == command_ && instruction == instruction_) {
        return;
    }
    command_ = command;
    instruction_ = instruction;
    update();
}

int CommandBadge::commandBadgeWidth(const QString& command) {
    // Measured in the input field's font so the highlight covers the shorthand as typed there; an
    // advance of 30.4 is rounded up to 31, plus 16 gives 47.
    const QFontMetricsF metrics(systemFont(CommandInputField::fontPixelSize));
    return static_cast<int>(std::ceil(metrics.horizontalAdvance(command))) + widthPadding;
}

QRectF CommandBadge::instructionRect() const {
    const QFontMetricsF arrowMetrics(systemFont(arrowPixelSize));
    // The instruction starts after the highlight, the spacing, the arrow's own advance and the
    // label spacing; its width never goes below 0.
    const qreal left =
        commandBadgeWidth(command_) + spacing + arrowMetrics.horizontalAdvance(u'→') + labelSpacing;
    return QRectF(left, -2, std::max<qreal>(width() - left, 0), height());
}

QString CommandBadge::displayedInstruction() const {
    return QFontMetrics(systemFont(instructionPixelSize))
        .elidedText(instruction_, Qt::ElideRight, static_cast<int>(instructionRect().width()));
}

void CommandBadge::paintEvent(QPaintEvent*) {
    // No shorthand means nothing is drawn, so an empty badge under the input is invisible.
    if (command_.isEmpty()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal middle = height() / 2.0;
    // Inset by half the rim width so the stroke stays inside the highlight's width and height.
    const QRectF highlight(rimWidth / 2, middle - CommandBadge::highlightHeight / 2.0 + rimWidth / 2,
                           commandBadgeWidth(command_) - rimWidth, CommandBadge::highlightHeight - rimWidth);
    painter.setBrush(white(fillOpacity));
    painter.setPen(QPen(white(rimOpacity), rimWidth));
    painter.drawRoundedRect(highlight, cornerRadius, cornerRadius);

    // The arrow and the instruction sit 2 px above the middle; the arrow itself 1 px lower.
    painter.setPen(white(labelOpacity));
    painter.setFont(systemFont(arrowPixelSize));
    const qreal arrowLeft = commandBadgeWidth(command_) + spacing;
    painter.drawText(QRectF(arrowLeft, -2 + 1, width() - arrowLeft, height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, QStringLiteral("→"));
    painter.setFont(systemFont(instructionPixelSize));
    painter.drawText(instructionRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     displayedInstruction());
}

// MARK: ResponseViewer

ResponseViewer::ResponseViewer(URLOpener openURL, QWidget* parent)
    : QTextBrowser(parent), openURL_(std::move(openURL)) {
    // Both link-following modes are off; the anchorClicked handler below decides which links open.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard |
                            Qt::LinksAccessibleByMouse);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Window, Qt::transparent);
    setPalette(palette);
    // The widget pushes its font onto the document; measured text uses the same font.
    setFont(ResponseRenderer::baseFont());
    // A link opens only when its scheme passes isOpenableLink and an opener was given; any other
    // click does nothing.
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        if (isOpenableLink(url) && openURL_) {
            openURL_(url);
        }
    });
}

bool ResponseViewer::isOpenableLink(const QUrl& url) {
    // The scheme is lower-cased, so HTTPS or Mailto links pass as well; an invalid URL never does.
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https" || scheme == u"mailto");
}

// MARK: CopyHintButton

CopyHintButton::CopyHintButton(QWidget* parent) : QAbstractButton(parent) {
    // No focus, so clicking the button does not take keyboard focus away from the view.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor); // not the text cursor of the answer below
    setToolTip(QString::fromUtf8(toolTipText));
    // Both progresses begin at 0: no hover, not copied.
    copiedProgress_.setStartValue(0.0);
    copiedProgress_.setEndValue(0.0);
    hoverProgress_.setStartValue(0.0);
    hoverProgress_.setEndValue(0.0);
    // Every animation step repaints, which is what makes the blend visible.
    connect(&copiedProgress_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(&hoverProgress_, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

QFont CopyHintButton::labelFont() {
    return systemFont(static_cast<int>(ResponseRenderer::caption1PixelSize));
}

QString CopyHintButton::labelText() const {
    return QString::fromUtf8(copied_ ? copiedText : hintText);
}

// The size follows the current label; "Copied!" is wider than "Ctrl+C", which is why setCopied
// calls updateGeometry.
QSize CopyHintButton::sizeHint() const {
    const QFontMetrics metrics(labelFont());
    return {metrics.horizontalAdvance(labelText()) + 2 * horizontalPadding,
            metrics.height() + 2 * verticalPadding};
}

void CopyHintButton::setCopied(bool copied) {
    // Setting the same state again neither restarts the animation nor relays out.
    if (copied == copied_) {
        return;
    }
    copied_ = copied;
    animateTo(copiedProgress_, copied ? 1.0 : 0.0, copiedAnimationMilliseconds);
    updateGeometry();
    update();
}

void CopyHintButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    animateTo(hoverProgress_, 1.0, hoverAnimationMilliseconds);
    QAbstractButton::enterEvent(event);
}

void CopyHintButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    animateTo(hoverProgress_, 0.0, hoverAnimationMilliseconds);
    QAbstractButton::leaveEvent(event);
}

void CopyHintButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal copied = progress(copiedProgress_);
    const qreal hover = progress(hoverProgress_);
    // Inset by half the 0.8 px rim so the stroke is not cut at the widget's edge.
    const QRectF pill = QRectF(rect()).adjusted(rimWidth / 2, rimWidth / 2, -rimWidth / 2, -rimWidth / 2);
    // White from 0.08 idle to 0.28 hovered, then blended toward green by the copied progress;
    // hovered at copied 0.5 the alpha is (0.28 + 1) / 2 = 0.64.
    const QColor fill = mixed(white(0.08 + 0.20 * hover), systemGreen, copied);
    const QColor rim = mixed(white(0.1 + 0.2 * hover), systemGreen, copied);
    painter.setBrush(fill);
    painter.setPen(QPen(rim, rimWidth));
    painter.drawRoundedRect(pill, cornerRadius, cornerRadius);

    painter.setFont(labelFont());
    const QRectF textRect(rect());
    const int centred = Qt::AlignCenter | Qt::TextSingleLine;
    // Cross-fade: the hint fades by 1 − copied while the copied label fades in and grows from 90 %
    // to full size; at 0.5 both show, the copied label at scale 0.95.
    if (copied < 1) {
        painter.setPen(white((0.45 + 0.45 * hover) * (1 - copied)));
        painter.drawText(textRect, centred, QString::fromUtf8(hintText));
    }
    if (copied > 0) {
        const qreal scale = 0.9 + 0.1 * copied;
        // Translating to the centre, scaling and translating back scales the label about its
        // centre rather than the top-left corner.
        painter.translate(textRect.center());
        painter.scale(scale, scale);
        painter.translate(-textRect.center());
        painter.setPen(white(copied));
        painter.drawText(textRect, centred, QString::fromUtf8(copiedText));
    }
}

} // namespace Vellicor
