// A Qt text editor for the desktop tests:
//   PlainTextEditor TEXT
// Shows a window titled "Plain text editor" holding an editable QPlainTextEdit with TEXT; the
// editor has the keyboard focus when the window appears. It answers the accessibility bus like
// any Qt application once the desktop's accessibility is switched on.
#include <QApplication>
#include <QPlainTextEdit>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QPlainTextEdit editor;
    editor.setWindowTitle("Plain text editor");
    editor.setPlainText(argc > 1 ? QString::fromUtf8(argv[1]) : QString());
    editor.resize(500, 300);
    editor.show();
    editor.activateWindow();
    editor.setFocus();
    return application.exec();
}
