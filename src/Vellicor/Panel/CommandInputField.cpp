/*
 * Implements the growing command field as a wrapper around a frameless, transparent QTextEdit
 * subclass. The inner view turns Return and Escape, and their shortcut overrides, into the field's
 * signals and paints the elided placeholder. The field recomputes its wanted height after edits
 * and width changes. It switches on the scroll bar and caret scrolling only when the content
 * exceeds the maximum, and otherwise pins the view to the top. settingTextFromOwner_ keeps
 * setText() from emitting textEdited, and lastText_ filters out changes that leave text() as it
 * was.
 */
#include "Vellicor/Panel/CommandInputField.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace Vellicor {

namespace {

// Return is the main keyboard's key and Enter the keypad's; both are handled alike.
bool isReturnKey(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

// The editor itself: routes the command keys to the field and draws the placeholder.
class CommandInputTextView final : public QTextEdit {
public:
    explicit CommandInputTextView(CommandInputField& field) : QTextEdit(&field), field_(field) {}

    void setHorizontalInset(int inset) { setViewportMargins(inset, 0, inset, 0); }

    // Returns empty when there is no placeholder or the document holds text. Otherwise it returns
    // the placeholder cut with an ellipsis to the viewport width, cached in the mutable members.
    QString elidedPlaceholder() const {
        const QString& placeholder = field_.placeholder_;
        if (placeholder.isEmpty() || !document()->isEmpty()) {
            return {};
        }
        // Laid out again only when the text, the width or the font changed, not at every paint.
        const int width = viewport()->width();
        if (placeholder != elidedFrom_ || width != elidedWidth_ || font() != elidedFont_) {
            elided_ =
                QFontMetricsF(font()).elidedText(placeholder, Qt::ElideRight, width, Qt::TextSingleLine);
            elidedFrom_ = placeholder;
            elidedWidth_ = width;
            elidedFont_ = font();
        }
        return elided_;
    }

protected:
    bool event(QEvent* event) override {
        // Keep window shortcuts from taking the keys the field answers itself; Ctrl+Return stays
        // free for the panel.
        if (event->type() == QEvent::ShortcutOverride) {
            auto* keyEvent = static_cast<QKeyEvent*>(event);
            if (isReturnKey(keyEvent->key())) {
                // Accepting the override keeps the key for the editor, while Ctrl+Return stays
                // unaccepted so a shortcut may take it. Returning true skips QTextEdit's own
                // handling of the override.
                keyEvent->setAccepted(!(keyEvent->modifiers() & Qt::ControlModifier));
                return true;
            }
            if (keyEvent->key() == Qt::Key_Escape) {
                keyEvent->accept();
                return true;
            }
        }
        return QTextEdit::event(event);
    }

    void keyPressEvent(QKeyEvent* event) override {
        if (isReturnKey(event->key())) {
            const Qt::KeyboardModifiers modifiers = event->modifiers();
            if (modifiers & Qt::ControlModifier) {
                event->ignore(); // the panel's Ctrl+Return
                return;
            }
            event->accept();
            if (modifiers & (Qt::ShiftModifier | Qt::AltModifier)) {
                // A real line feed (a new paragraph of the document), not U+2028.
                QTextCursor cursor = textCursor();
                // Inserting through the cursor puts the edit on the undo stack and fires
                // textChanged, which regrows the field.
                cursor.insertText(QStringLiteral("\n"));
                setTextCursor(cursor);
                return;
            }
            // Plain Return submits, and no line is inserted because the event never reaches
            // QTextEdit.
            emit field_.submitted(SubmitAction::showOutput);
            return;
        }
        if (event->key() == Qt::Key_Escape) {
            event->accept();
            emit field_.escapePressed();
            return;
        }
        QTextEdit::keyPressEvent(event);
    }

    // Paints the placeholder over the base painting, in white at placeholderOpacity, on one line
    // from the viewport's top left; the viewport margins already leave out the horizontal inset.
    void paintEvent(QPaintEvent* event) override {
        QTextEdit::paintEvent(event);
        const QString placeholder = elidedPlaceholder();
        if (placeholder.isEmpty()) {
            return;
        }
        QPainter painter(viewport());
        QColor color(Qt::white);
        color.setAlphaF(CommandInputField::placeholderOpacity);
        painter.setPen(color);
        painter.setFont(font());
        painter.drawText(QRectF(viewport()->rect()), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                         placeholder);
    }

    // Only a width change rewraps the text; a height change, such as the owner applying the
    // reported height, does not trigger another report.
    void resizeEvent(QResizeEvent* event) override {
        QTextEdit::resizeEvent(event);
        if (event->size().width() != event->oldSize().width()) {
            field_.updateHeight(); // the text wraps differently
        }
    }

private:
    CommandInputField& field_;
    // Cache for elidedPlaceholder(): the result and the text, width and font it was made for; the
    // width of -1 forces the first computation.
    mutable QString elided_, elidedFrom_;
    mutable int elidedWidth_ = -1;
    mutable QFont elidedFont_;
};

CommandInputField::CommandInputField(QWidget* parent)
    : QWidget(parent), textView_(new CommandInputTextView(*this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(textView_);

    // Plain text only, no frame, and wrapping at words or anywhere for long tokens. Both scroll
    // bars start off, and updateHeight() switches the vertical one on when the content overflows.
    textView_->setAcceptRichText(false);
    textView_->setUndoRedoEnabled(true);
    textView_->setFrameShape(QFrame::NoFrame);
    textView_->setLineWrapMode(QTextEdit::WidgetWidth);
    textView_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    textView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With no document margin the laid-out document height is the text height alone, which is what
    // updateHeight() reports.
    textView_->document()->setDocumentMargin(0);
    textView_->setAutoFillBackground(false);
    textView_->viewport()->setAutoFillBackground(false);

    // The transparent base and window let the card behind show through.
    QPalette palette = textView_->palette();
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Window, Qt::transparent);
    textView_->setPalette(palette);

    QFont font = QApplication::font();
    font.setPixelSize(fontPixelSize);
    font.setWeight(QFont::Normal);
    textView_->setFont(font);

    setFocusPolicy(Qt::StrongFocus);
    setFocusProxy(textView_);

    // Until the content outgrows the maximum, the field shows all of it from the top; the
    // editor's own scrolling to the caret would otherwise shift the first line out of view
    // while the owner has not yet grown the frame.
    QScrollBar* scrollBar = textView_->verticalScrollBar();
    auto keepAtTop = [this, scrollBar] {
        if (!allowAutomaticCaretScroll_ && scrollBar->value() != 0) {
            scrollBar->setValue(0);
        }
    };
    // Both signals are needed: the range changes as text is added, and the value moves when the
    // editor scrolls to the caret.
    connect(scrollBar, &QScrollBar::valueChanged, this, keepAtTop);
    connect(scrollBar, &QScrollBar::rangeChanged, this, keepAtTop);
    connect(textView_, &QTextEdit::textChanged, this, &CommandInputField::handleTextChanged);
}

CommandInputField::~CommandInputField() = default;

QString CommandInputField::text() const {
    // Raw text keeps no-break spaces; only paragraph ends become line feeds.
    QString raw = textView_->document()->toRawText();
    raw.replace(QChar::ParagraphSeparator, u'\n');
    return raw;
}

void CommandInputField::setText(const QString& text) {
    if (text == this->text()) {
        return;
    }
    // Makes handleTextChanged() return early, so setPlainText() emits no textEdited; lastText_ and
    // the height are updated below instead.
    settingTextFromOwner_ = true;
    textView_->setPlainText(text);
    QTextCursor cursor = textView_->textCursor();
    cursor.movePosition(QTextCursor::End);
    textView_->setTextCursor(cursor);
    settingTextFromOwner_ = false;
    // Read back through text(), so handleTextChanged() compares later edits with the document's
    // own form of the text.
    lastText_ = this->text();
    updateHeight();
    textView_->viewport()->update();
}

void CommandInputField::setPlaceholder(const QString& placeholder) {
    if (placeholder == placeholder_) {
        return;
    }
    placeholder_ = placeholder;
    textView_->viewport()->update();
}

void CommandInputField::setHorizontalTextInset(int inset) {
    inset = std::max(inset, 0);
    if (inset == horizontalTextInset_) {
        return;
    }
    horizontalTextInset_ = inset;
    textView_->setHorizontalInset(inset);
    updateHeight();
}

void CommandInputField::setMinimumContentHeight(qreal height) {
    minimumContentHeight_ = height;
    updateHeight();
}

void CommandInputField::setMaximumContentHeight(qreal height) {
    maximumContentHeight_ = height;
    updateHeight();
}

bool CommandInputField::isVerticalScrollerShown() const {
    return textView_->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
}

QString CommandInputField::displayedPlaceholder() const {
    return textView_->elidedPlaceholder();
}

QTextEdit* CommandInputField::textView() const {
    return textView_;
}

void CommandInputField::requestFocus() {
    // Visibility is checked when the timer fires, so a field hidden meanwhile does not take the
    // focus.
    QTimer::singleShot(0, this, [this] {
        if (textView_->isVisible()) {
            textView_->setFocus(Qt::OtherFocusReason);
        }
    });
}

QSize CommandInputField::sizeHint() const {
    // The height is the wanted height capped at the maximum, rounded up and never negative. For
    // example, a wanted height of 340 with a maximum of 320 gives 320.
    const qreal shown = std::min(wantedHeight_, maximumContentHeight_);
    return {textView_->sizeHint().width(), static_cast<int>(std::ceil(std::max<qreal>(shown, 0)))};
}

void CommandInputField::handleTextChanged() {
    if (settingTextFromOwner_) {
        return;
    }
    updateHeight();
    textView_->viewport()->update(); // shows or hides the placeholder
    QString current = text();
    if (current == lastText_) {
        return; // a change of formatting only
    }
    lastText_ = current;
    emit textEdited(current);
}

// With a minimum of 22 and a maximum of 320, a 48.3 px document reports 49 and stays at the top. A
// 400 px document reports 400, shows the scroll bar and follows the caret.
void CommandInputField::updateHeight() {
    QTextDocument* document = textView_->document();
    // An empty field reports exactly the minimum, whatever one empty line would measure.
    if (document->isEmpty()) {
        textView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scrollToTop();
        reportHeight(minimumContentHeight_);
        return;
    }
    const qreal content = std::ceil(document->documentLayout()->documentSize().height());
    const qreal wanted = std::max(content, minimumContentHeight_);
    const bool overflow = maximumContentHeight_ < wanted;
    // Set before the scroll calls below so that keepAtTop lets ensureCursorVisible() scroll when
    // the content overflows.
    allowAutomaticCaretScroll_ = overflow;
    textView_->setVerticalScrollBarPolicy(overflow ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    if (overflow) {
        textView_->ensureCursorVisible();
    } else {
        scrollToTop();
    }
    reportHeight(wanted);
}

// Stores the height for wantedHeight() and sizeHint() and makes the layout ask sizeHint() again
// before the owner is told.
void CommandInputField::reportHeight(qreal height) {
    wantedHeight_ = height;
    updateGeometry();
    emit heightChanged(height);
}

void CommandInputField::scrollToTop() {
    textView_->verticalScrollBar()->setValue(0);
}

} // namespace Vellicor
