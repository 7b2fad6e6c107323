// A window that copies nothing, for the desktop tests:
//   CopyKeysWatcher
// Shows a window titled "Copy keys watcher" and prints "ready" once it has the focus; each time
// it receives the copy keys (Ctrl+C) it prints "copy-keys" and does nothing else, so the test can
// have another program copy at that very moment.
#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <cstdio>

namespace {

class Watcher final : public QWidget {
protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Copy)) {
            say("copy-keys");
        }
    }
    void focusInEvent(QFocusEvent*) override {
        if (!ready_) {
            ready_ = true;
            say("ready");
        }
    }

private:
    static void say(const char* line) {
        std::printf("%s\n", line);
        std::fflush(stdout);
    }
    bool ready_ = false;
};

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    Watcher window;
    window.setWindowTitle("Copy keys watcher");
    window.setFocusPolicy(Qt::StrongFocus);
    window.resize(320, 120);
    window.show();
    window.activateWindow();
    return application.exec();
}
