// A Qt text editor that handles Ctrl+V late, as a busy program does, for the desktop tests:
//   LatePastingEditor DELAY_MS TEXT START LENGTH
// Shows TEXT with the UTF-16 range [START, START + LENGTH) selected and the keyboard focus, and
// prints "ready". On Ctrl+V it holds its event loop for DELAY_MS (it asks for the clipboard only
// then) and pastes as usual, then prints "pasted". After every change it prints "text:" and its
// text, each line break written as \n.
#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QThread>
#include <QTimer>
#include <cstdio>

namespace {

void say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

class LatePastingEditor final : public QPlainTextEdit {
public:
    explicit LatePastingEditor(unsigned long delay) : delay_(delay) {}

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const bool paste = event->matches(QKeySequence::Paste);
        if (paste) {
            QThread::msleep(delay_);
        }
        QPlainTextEdit::keyPressEvent(event);
        if (paste) {
            say("pasted");
        }
    }

private:
    unsigned long delay_;
};

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc < 5) {
        return 2;
    }
    LatePastingEditor editor(QString::fromUtf8(argv[1]).toULong());
    editor.setWindowTitle("Late pasting editor");
    editor.setPlainText(QString::fromUtf8(argv[2]));
    QTextCursor cursor = editor.textCursor();
    cursor.setPosition(QString::fromUtf8(argv[3]).toInt());
    cursor.setPosition(QString::fromUtf8(argv[3]).toInt() + QString::fromUtf8(argv[4]).toInt(),
                       QTextCursor::KeepAnchor);
    editor.setTextCursor(cursor);
    QObject::connect(&editor, &QPlainTextEdit::textChanged,
                     [&editor] { say("text:" + editor.toPlainText().replace('\n', QStringLiteral("\\n"))); });
    editor.resize(500, 300);
    editor.show();
    editor.activateWindow();
    editor.setFocus();
    QTimer::singleShot(0, [] { say("ready"); });
    return application.exec();
}
