// A Qt text editor with a find and a field, for the desktop tests:
//   FindAndFieldEditor TEXT FIELD WORD
// Shows a window holding an editable QPlainTextEdit with TEXT (it has the keyboard focus when the
// window appears) and under it a QLineEdit with FIELD. F3 finds the next WORD in the editor, as a
// Qt program's find does; Tab moves to the field, which selects its text. The window's title is
// "editor=[TEXT] field=[FIELD] selected=[SELECTED]", each percent-encoded, after every change:
// SELECTED is what the focused one of the two holds selected.
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const QString word = argc > 3 ? QString::fromUtf8(argv[3]) : QString();
    QWidget window;
    auto* editor = new QPlainTextEdit(argc > 1 ? QString::fromUtf8(argv[1]) : QString());
    editor->setTabChangesFocus(true);
    auto* field = new QLineEdit(argc > 2 ? QString::fromUtf8(argv[2]) : QString());
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(editor);
    layout->addWidget(field);
    auto encoded = [](const QString& text) { return QString::fromUtf8(QUrl::toPercentEncoding(text)); };
    auto report = [&] {
        const QString selected = field->hasFocus()    ? field->selectedText()
                                 : editor->hasFocus() ? editor->textCursor().selectedText()
                                                      : QString();
        window.setWindowTitle("editor=[" + encoded(editor->toPlainText()) + "] field=[" +
                              encoded(field->text()) + "] selected=[" + encoded(selected) + "]");
    };
    QObject::connect(editor, &QPlainTextEdit::textChanged, report);
    QObject::connect(editor, &QPlainTextEdit::selectionChanged, report);
    QObject::connect(field, &QLineEdit::textChanged, report);
    QObject::connect(field, &QLineEdit::selectionChanged, report);
    QObject::connect(&application, &QApplication::focusChanged, report);
    QShortcut findNext(QKeySequence(Qt::Key_F3), &window);
    QObject::connect(&findNext, &QShortcut::activated, [&] {
        if (!editor->find(word)) {
            editor->moveCursor(QTextCursor::Start);
            editor->find(word);
        }
    });
    report();
    window.resize(600, 300);
    window.show();
    window.activateWindow();
    editor->setFocus();
    return application.exec();
}
