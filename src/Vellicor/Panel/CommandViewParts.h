#pragma once

// The small drawn parts of the command view: the selection preview of the header, the
// highlight behind a running saved command's shorthand, the answer viewer and the copy button.

#include <QAbstractButton>
#include <QImage>
#include <QString>
#include <QTextBrowser>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>

namespace Vellicor {

// One line: a thin bar and the first line of the selection, elided at the end; or, when an
// image is given, the image as a small thumbnail instead.
class SelectionPreview final : public QWidget {
public:
    static constexpr int barWidth = 2;
    static constexpr int barHeight = 14;
    static constexpr qreal barCornerRadius = 1;
    static constexpr qreal barOpacity = 0.3;
    static constexpr int barSpacing = 6;
    static constexpr qreal textOpacity = 0.5;
    static constexpr int imageHeight = 20;
    static constexpr qreal imageCornerRadius = 3;

    explicit SelectionPreview(QWidget* parent = nullptr);

    void setPreview(const QString& text, const QImage& image);
    // The height of the one line it draws.
    int contentHeight() const;
    // The text as drawn at the current width; empty while an image is shown.
    QString displayedText() const;
    // The thumbnail's size for an image: 20 high, scaled down only (never up).
    static QSizeF imageSize(const QSize& image);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QImage image_;
};

// The highlight behind a saved command's shorthand while it runs, and after it an arrow and the
// instruction the shorthand stands for. Lies under the input field and takes no input.
class CommandBadge final : public QWidget {
public:
    static constexpr int highlightHeight = 30;
    static constexpr qreal cornerRadius = 8;
    static constexpr qreal fillOpacity = 0.14;
    static constexpr qreal rimOpacity = 0.22;
    static constexpr qreal rimWidth = 1;
    static constexpr int spacing = 8;
    static constexpr int labelSpacing = 4;
    static constexpr qreal labelOpacity = 0.55;
    static constexpr int arrowPixelSize = 12;
    static constexpr int instructionPixelSize = 14;
    // The shorthand is measured in the input field's font, plus this much room.
    static constexpr int widthPadding = 16;

    explicit CommandBadge(QWidget* parent = nullptr);

    void setCommand(const QString& command, const QString& instruction);
    const QString& command() const { return command_; }
    const QString& instruction() const { return instruction_; }
    // The width of the highlight for a shorthand.
    static int commandBadgeWidth(const QString& command);
    // The instruction as drawn at the current width.
    QString displayedInstruction() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF instructionRect() const;

    QString command_;
    QString instruction_;
};

// The answer: read-only, selectable, no scroll bars showing (the wheel still scrolls). Links
// open only for http, https and mailto.
class ResponseViewer final : public QTextBrowser {
public:
    using URLOpener = std::function<void(const QUrl&)>;

    ResponseViewer(URLOpener openURL, QWidget* parent = nullptr);

    static bool isOpenableLink(const QUrl& url);

private:
    URLOpener openURL_;
};

// The small pill over the answer's bottom-right corner: "Ctrl+C", brighter under the pointer;
// "Copied!" on green while the copy feedback lasts.
class CopyHintButton final : public QAbstractButton {
public:
    static constexpr const char* hintText = "Ctrl+C";
    static constexpr const char* copiedText = "Copied!";
    static constexpr const char* toolTipText = "Copy output";
    static constexpr int horizontalPadding = 6;
    static constexpr int verticalPadding = 3;
    static constexpr qreal cornerRadius = 5;
    static constexpr qreal rimWidth = 0.8;
    static constexpr int copiedAnimationMilliseconds = 200;
    static constexpr int hoverAnimationMilliseconds = 150;

    explicit CopyHintButton(QWidget* parent = nullptr);

    void setCopied(bool copied);
    bool isCopied() const { return copied_; }
    bool isHovered() const { return hovered_; }
    // The label of the current state.
    QString labelText() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    static QFont labelFont();

    bool copied_ = false;
    bool hovered_ = false;
    QVariantAnimation copiedProgress_;
    QVariantAnimation hoverProgress_;
};

} // namespace Vellicor
