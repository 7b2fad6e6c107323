#pragma once

#include "Vellicor/CommandBar/SubmitAction.h"

#include <QString>
#include <QWidget>

class QTextEdit;

namespace Vellicor {

class CommandInputTextView;

// The multi-line field of the command panel into which the user types an instruction or a saved
// command's shorthand. It grows with its content between a minimum and a maximum height and
// reports the height it wants (the owner sizes it), submits on Return, breaks the line on
// Shift+Return or Alt+Return, reports Escape and draws a dimmed, elided placeholder while empty.
// Ctrl+Return is not handled here: the key event is left unaccepted, so it travels to the panel.
class CommandInputField : public QWidget {
    Q_OBJECT

public:
    static constexpr int fontPixelSize = 16;
    static constexpr qreal placeholderOpacity = 0.42;
    static constexpr qreal defaultMinimumContentHeight = 22;
    static constexpr qreal defaultMaximumContentHeight = 320;

    explicit CommandInputField(QWidget* parent = nullptr);
    ~CommandInputField() override;

    QString text() const;
    // Sets the text from outside (a saved command's shortcut, a reset). Updates the height but
    // does not emit textEdited. The caret goes to the end.
    void setText(const QString& text);

    QString placeholder() const { return placeholder_; }
    void setPlaceholder(const QString& placeholder);

    // Left and right space between the field's edges and its text; nothing above or below.
    int horizontalTextInset() const { return horizontalTextInset_; }
    void setHorizontalTextInset(int inset);

    // The smallest height reported (that of an empty field) and the height above which the field
    // scrolls instead of growing. The reported height itself is not capped.
    qreal minimumContentHeight() const { return minimumContentHeight_; }
    void setMinimumContentHeight(qreal height);
    qreal maximumContentHeight() const { return maximumContentHeight_; }
    void setMaximumContentHeight(qreal height);

    // The height last reported through heightChanged.
    qreal wantedHeight() const { return wantedHeight_; }
    // True while the content is taller than the maximum: the scroll bar shows and the view follows
    // the caret. Otherwise the field stays scrolled to the top.
    bool allowsAutomaticCaretScroll() const { return allowAutomaticCaretScroll_; }
    bool isVerticalScrollerShown() const;
    // The placeholder as drawn at the current width (elided at the end); empty when none is drawn.
    QString displayedPlaceholder() const;

    // The text editor inside; it holds the keyboard focus (the panel checks its selection before
    // it copies the answer on Ctrl+C).
    QTextEdit* textView() const;

    // Gives the field keyboard focus once control returns to the event loop, if it is visible.
    void requestFocus();

    QSize sizeHint() const override;

signals:
    void submitted(Vellicor::SubmitAction action);
    void escapePressed();
    // Emitted after every edit by the user, once text() holds the new text.
    void textEdited(const QString& text);
    // The height the field wants: after every edit, every setText() and every change of width or
    // limits; not capped at maximumContentHeight().
    void heightChanged(qreal wantedHeight);

private:
    friend class CommandInputTextView;

    void handleTextChanged();
    void updateHeight();
    void reportHeight(qreal height);
    void scrollToTop();

    CommandInputTextView* textView_; // child widget, owned by this
    QString placeholder_;
    QString lastText_;
    int horizontalTextInset_ = 0;
    qreal minimumContentHeight_ = defaultMinimumContentHeight;
    qreal maximumContentHeight_ = defaultMaximumContentHeight;
    qreal wantedHeight_ = defaultMinimumContentHeight;
    bool allowAutomaticCaretScroll_ = false;
    bool settingTextFromOwner_ = false;
};

} // namespace Vellicor
