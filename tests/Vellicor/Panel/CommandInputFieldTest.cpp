/*
 * Exercises CommandInputField inside a Host widget by sending key events straight to its text view
 * and recording what comes back. The field's submitted, escapePressed, textEdited and
 * heightChanged signals are collected into vectors that each test reads. The tests check the
 * resulting text, the height reports, scroller and caret-scroll state, the placeholder painting
 * and deferred focus. Host records any key the field lets through to its parent, which is how the
 * tests see that a key "reaches the panel". SetUp wires the signals and shows the host before each
 * test body runs.
 */
#include "Vellicor/Panel/CommandInputField.h"

#include "Support/QtTestApplication.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using Vellicor::CommandInputField;
using Vellicor::SubmitAction;

namespace {

// The panel stand-in: a black window that records the keys the field leaves unhandled.
class Host : public QWidget {
public:
    // The black window and palette give a known background, so the placeholder test can read pure
    // placeholder brightness from grabbed pixels. The inset of 8 is what the elision check
    // subtracts twice from the field width.
    Host() {
        QPalette black = palette();
        black.setColor(QPalette::Window, Qt::black);
        setPalette(black);
        setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(&field);
        layout->addStretch();
        field.setHorizontalTextInset(8);
        resize(400, 200);
    }
    // Detaches the field, a plain member rather than a heap-allocated child, from the host before
    // destruction goes on.
    ~Host() override { field.setParent(nullptr); }

    CommandInputField field;
    std::vector<std::pair<int, Qt::KeyboardModifiers>> unhandledKeys;

protected:
    // Takes over the default handling, so every key that propagates up from the field is recorded
    // with its modifiers and goes no further.
    void keyPressEvent(QKeyEvent* event) override {
        unhandledKeys.emplace_back(event->key(), event->modifiers());
    }
};

class CommandInputFieldTest : public ::testing::Test {
protected:
    // Widgets need a QApplication before any is built; the shared one is created once for the
    // whole suite.
    static void SetUpTestSuite() { TestSupport::qtApplication(); }

    void SetUp() override {
        QObject::connect(&field, &CommandInputField::submitted,
                         [this](SubmitAction action) { submits.push_back(action); });
        QObject::connect(&field, &CommandInputField::escapePressed, [this] { ++escapes; });
        QObject::connect(&field, &CommandInputField::textEdited, [this](const QString& text) {
            edits.push_back(text);
            // Checked inside the slot, so a field that emitted before storing the new text would
            // fail here.
            EXPECT_EQ(field.text(), text); // the new text is in place when the signal arrives
        });
        QObject::connect(&field, &CommandInputField::heightChanged,
                         [this](qreal height) { heights.push_back(height); });
        host.show();
    }

    // Sends the event straight to the inner text view, so only the field's own key handling and
    // propagation to Host take part. The text argument carries the character Qt would insert.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(field.textView(), &event);
    }

    // Letters map to their uppercase key code, because Qt::Key_A..Key_Z equal the uppercase
    // Unicode values. Everything else becomes Key_Space with the real character as text. Example:
    // "b" gives Key_B with text "b", and "\n" gives Key_Space with text "\n".
    void type(const QString& text) {
        for (QChar ch : text) {
            press(ch.isLetter() ? Qt::Key(ch.toUpper().unicode()) : Qt::Key_Space, Qt::NoModifier,
                  QString(ch));
        }
    }

    static QString lines(int count) {
        QStringList list;
        for (int i = 1; i <= count; ++i) {
            list << QString("line %1").arg(i);
        }
        return list.join('\n');
    }

    Host host;
    CommandInputField& field = host.field;
    std::vector<SubmitAction> submits;
    int escapes = 0;
    std::vector<QString> edits;
    std::vector<qreal> heights;
};

// Each row resets the text to "ab" and the recorders, then presses one key. Plain Return and
// keypad Enter submit showOutput and leave the text unchanged. Shift or Alt variants insert a line
// feed. Any Ctrl variant is left alone and reaches Host. Escape emits escapePressed only.
TEST_F(CommandInputFieldTest, KeyTable) {
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString textAfter; // starting from "ab"
        bool submits;
        bool escapes;
        bool reachesPanel;
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    const std::vector<Case> cases = {
        {"Return", Qt::Key_Return, none, "ab", true, false, false},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, "ab", true, false, false},
        {"Shift+Return", Qt::Key_Return, Qt::ShiftModifier, "ab\n", false, false, false},
        {"Alt+Return", Qt::Key_Return, Qt::AltModifier, "ab\n", false, false, false},
        {"Shift+Alt+Return", Qt::Key_Return, Qt::ShiftModifier | Qt::AltModifier, "ab\n", false, false,
         false},
        {"Shift+keypad Enter", Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier, "ab\n", false, false,
         false},
        {"Ctrl+Return", Qt::Key_Return, Qt::ControlModifier, "ab", false, false, true},
        {"Ctrl+Shift+Return", Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier, "ab", false, false,
         true},
        {"Ctrl+Alt+Return", Qt::Key_Return, Qt::ControlModifier | Qt::AltModifier, "ab", false, false, true},
        {"Escape", Qt::Key_Escape, none, "ab", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        field.setText("ab");
        submits.clear();
        escapes = 0;
        edits.clear();
        host.unhandledKeys.clear();

        // Return-like keys carry "\r" as their text, as a real keyboard would, and Escape carries
        // the ESC control character.
        press(c.key, c.modifiers, c.key == Qt::Key_Escape ? QString(QChar(27)) : QString("\r"));

        EXPECT_EQ(field.text(), c.textAfter);
        EXPECT_EQ(submits, c.submits ? std::vector<SubmitAction>{SubmitAction::showOutput}
                                     : std::vector<SubmitAction>{});
        EXPECT_EQ(escapes, c.escapes ? 1 : 0);
        EXPECT_EQ(host.unhandledKeys.size(), c.reachesPanel ? 1u : 0u);
        // A textEdited signal is expected only for rows that changed the text, and then exactly
        // once with the new text.
        EXPECT_EQ(edits, c.textAfter == "ab" ? std::vector<QString>{} : std::vector<QString>{c.textAfter});
    }
}

// Shift+Return must store a plain "\n", not the separators QTextDocument uses internally. Each
// keystroke emits its own edit, and two undos take back the "c" and the line break.
TEST_F(CommandInputFieldTest, LineBreakIsALineFeedAndCanBeUndone) {
    type("ab");
    press(Qt::Key_Return, Qt::ShiftModifier, "\r");
    type("c");
    EXPECT_EQ(field.text(), "ab\nc");
    EXPECT_FALSE(field.text().contains(QChar::ParagraphSeparator));
    EXPECT_FALSE(field.text().contains(QChar::LineSeparator));
    EXPECT_EQ(edits, (std::vector<QString>{"a", "ab", "ab\n", "ab\nc"}));

    field.textView()->undo();
    field.textView()->undo();
    EXPECT_EQ(field.text(), "ab");
}

// setText reports a new height but emits no textEdited, and it puts the caret at the end. The
// no-break space must not be turned into an ordinary space.
TEST_F(CommandInputFieldTest, TextFromOutsideUpdatesHeightButIsNoEdit) {
    const QString shorthand = QString("no") + QChar(0x00A0) + "break";
    field.setText(shorthand);
    EXPECT_EQ(field.text(), shorthand); // no-break spaces survive
    EXPECT_TRUE(edits.empty());
    ASSERT_FALSE(heights.empty());
    EXPECT_EQ(field.textView()->textCursor().position(), shorthand.size());

    heights.clear();
    field.setText(lines(4));
    EXPECT_TRUE(edits.empty());
    // Replacing with four lines produces exactly one height report, and that report is above the
    // minimum.
    ASSERT_EQ(heights.size(), 1u);
    EXPECT_GT(heights.back(), field.minimumContentHeight());
}

// Walks the height rules. An empty field reports the default minimum. Added lines raise
// wantedHeight in whole pixels. Content exactly at the maximum shows no scroller and does not
// caret-scroll. One more line turns both on, while wantedHeight stays uncapped and sizeHint is
// capped. Clearing hides the scroller but leaves caret scrolling on.
TEST_F(CommandInputFieldTest, ReportsHeightsBetweenMinimumAndScrolling) {
    // An empty field reports the minimum.
    type("a");
    press(Qt::Key_Backspace);
    EXPECT_EQ(field.text(), "");
    EXPECT_EQ(heights.back(), CommandInputField::defaultMinimumContentHeight);
    EXPECT_FALSE(field.isVerticalScrollerShown());

    // One line fits the minimum; more lines grow in whole pixels.
    field.setText("one");
    EXPECT_EQ(field.wantedHeight(), 22);
    qreal previous = 22;
    for (int count = 2; count <= 6; ++count) {
        field.setText(lines(count));
        EXPECT_GT(field.wantedHeight(), previous);
        // Holds only when wantedHeight has no fractional part.
        EXPECT_EQ(field.wantedHeight(), std::floor(field.wantedHeight()));
        previous = field.wantedHeight();
    }

    // Content exactly as high as the maximum still fits: no scroller, kept at the top.
    field.setText(lines(5));
    const qreal fiveLines = field.wantedHeight();
    field.setMaximumContentHeight(fiveLines);
    EXPECT_FALSE(field.isVerticalScrollerShown());
    EXPECT_FALSE(field.allowsAutomaticCaretScroll());
    EXPECT_EQ(field.textView()->verticalScrollBar()->value(), 0);

    // One more line turns scrolling on; the reported height is not capped.
    field.setText(lines(6));
    EXPECT_TRUE(field.isVerticalScrollerShown());
    EXPECT_TRUE(field.allowsAutomaticCaretScroll());
    EXPECT_GT(field.wantedHeight(), fiveLines);
    // The reported wantedHeight can exceed the maximum, but the layout size hint is clamped to it.
    EXPECT_EQ(field.sizeHint().height(), fiveLines);

    // Clearing reports the minimum, hides the scroller and keeps caret scrolling as it was.
    field.setText("");
    EXPECT_EQ(field.wantedHeight(), 22);
    EXPECT_FALSE(field.isVerticalScrollerShown());
    EXPECT_EQ(field.textView()->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(field.allowsAutomaticCaretScroll());
}

// Taking the field out of the layout pins it at 22 px while four lines are typed. Because the
// content still fits the maximum, automatic caret scrolling stays off and the view is not scrolled
// down to the caret.
TEST_F(CommandInputFieldTest, FittingContentStaysScrolledToTheTop) {
    // The owner has not grown the frame yet: the field is 22 high while the text wants more.
    host.layout()->removeWidget(&field);
    field.setGeometry(0, 0, 400, 22);
    type("first");
    for (int i = 0; i < 3; ++i) {
        press(Qt::Key_Return, Qt::ShiftModifier, "\r");
        type("more");
    }
    EXPECT_FALSE(field.allowsAutomaticCaretScroll());
    EXPECT_EQ(field.textView()->verticalScrollBar()->value(), 0);
}

// 150 characters of words wrap onto more lines when the host narrows from 400 to 200, so a larger
// height must be reported after the resize.
TEST_F(CommandInputFieldTest, ReflowsWhenTheWidthChanges) {
    field.setText(QString("word ").repeated(30));
    const qreal wide = field.wantedHeight();
    heights.clear();
    host.resize(200, 200);
    ASSERT_FALSE(heights.empty());
    EXPECT_GT(heights.back(), wide);
}

// Covers the placeholder. It is painted as near-gray white at the placeholder opacity over the
// black host. When too wide it is elided on one line with U+2026. It vanishes while there is text,
// and an empty placeholder paints nothing.
TEST_F(CommandInputFieldTest, DrawsAnElidedDimPlaceholderWhileEmpty) {
    field.setPlaceholder("Ask anything...");
    EXPECT_EQ(field.displayedPlaceholder(), "Ask anything...");

    // Drawn in white at the placeholder opacity over the black panel.
    const QImage withPlaceholder = field.grab().toImage();
    int brightest = 0;
    for (int y = 0; y < withPlaceholder.height(); ++y) {
        for (int x = 0; x < withPlaceholder.width(); ++x) {
            const QColor pixel = withPlaceholder.pixelColor(x, y);
            // Red and blue within 2 of each other means the drawing has no colour tint, only a
            // shade of gray.
            EXPECT_LE(std::abs(pixel.red() - pixel.blue()), 2);
            brightest = std::max(brightest, pixel.red());
        }
    }
    // Example: an opacity of 0.4 would give qRound(102.0) = 102, with ±12 allowed for
    // antialiasing.
    EXPECT_NEAR(brightest, qRound(255 * CommandInputField::placeholderOpacity), 12);

    // Cut off at the end with an ellipsis when wider than the field, on one line.
    const QString longPlaceholder = QString("Translate this very long placeholder ").repeated(6);
    field.setPlaceholder(longPlaceholder);
    const QString shown = field.displayedPlaceholder();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(longPlaceholder.startsWith(shown.chopped(1)));
    // The elided text must fit the field's width minus the inset on both sides, which is 400 - 2 *
    // 8 = 384 px here.
    EXPECT_LE(QFontMetricsF(field.textView()->font()).horizontalAdvance(shown),
              field.width() - 2 * field.horizontalTextInset());

    // Hidden while there is text; nothing is drawn for an empty placeholder.
    type("x");
    EXPECT_EQ(field.displayedPlaceholder(), "");
    field.setText("");
    field.setPlaceholder("");
    EXPECT_EQ(field.displayedPlaceholder(), "");
    const QImage blank = field.grab().toImage();
    for (int y = 0; y < blank.height(); ++y) {
        for (int x = 0; x < blank.width(); ++x) {
            // Any nonzero red means something was drawn over the black background.
            ASSERT_EQ(blank.pixelColor(x, y).red(), 0) << x << "," << y;
        }
    }
}

// requestFocus is deferred: focus must not move synchronously, and it must move after some turns
// of the event loop, polled for up to 2000 ms. A hidden field must leave focus where it is.
TEST_F(CommandInputFieldTest, TakesFocusOnRequestWhenVisible) {
    QWidget other(&host);
    other.setFocusPolicy(Qt::StrongFocus);
    other.show();
    other.setFocus();
    field.requestFocus();
    EXPECT_NE(host.focusWidget(), field.textView()); // not before the event loop turns
    QElapsedTimer deadline;
    deadline.start();
    while (host.focusWidget() != field.textView() && deadline.elapsed() < 2000) {
        QApplication::processEvents();
    }
    EXPECT_EQ(host.focusWidget(), field.textView());

    // A hidden field ignores the request.
    other.setFocus();
    field.hide();
    field.requestFocus();
    QApplication::processEvents();
    EXPECT_EQ(host.focusWidget(), &other);
}

} // namespace
