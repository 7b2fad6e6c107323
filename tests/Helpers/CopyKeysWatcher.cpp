// A window that copies nothing on the copy keys, for the desktop tests:
//   CopyKeysWatcher
// Shows a window titled "Copy keys watcher" and prints "ready" once it has the focus; each time
// it receives the copy keys (Ctrl+C) it prints "copy-keys" and does nothing else. A line
// "copy TEXT" on its input puts TEXT on the clipboard and prints "copied": one instance is the
// target that ignores the copy keys, another is a second program with a window that copies.
#include "Platform/Clipboard/X11ServerTime.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QSocketNotifier>
#include <QWidget>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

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

    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line.starts_with("copy ")) {
                Platform::refreshX11ServerTime(); // a claim with a stale time would be ignored
                QGuiApplication::clipboard()->setText(QString::fromStdString(line.substr(5)));
                say(QGuiApplication::clipboard()->ownsClipboard() ? "copied" : "not copied");
            }
        }
    });
    return application.exec();
}
