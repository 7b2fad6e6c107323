// A window that copies nothing on the copy keys, for the desktop tests:
//   CopyKeysWatcher
// Shows a window titled "Copy keys watcher" and prints "ready" once it has the focus; each time
// it receives the copy keys (Ctrl+C) it prints "copy-keys" and does nothing else. A line
// "copy TEXT" on its input puts TEXT on the clipboard and prints "copied": one instance is the
// target that ignores the copy keys, another is a second program with a window that copies. A
// line "late SECONDS TEXT" makes it answer the next copy keys that long afterwards, with TEXT
// (printing "copied"), like a busy browser; copy keys meanwhile add nothing.
#include "Platform/Clipboard/X11ServerTime.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>

namespace {

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

void copy(const std::string& text) {
    Platform::refreshX11ServerTime(); // a claim with a stale time would be ignored
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
    say(QGuiApplication::clipboard()->ownsClipboard() ? "copied" : "not copied");
}

class Watcher final : public QWidget {
public:
    void answerLate(double seconds, std::string text) {
        lateDelay_ = seconds;
        lateText_ = std::move(text);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Copy)) {
            say("copy-keys");
            if (lateText_) {
                QTimer::singleShot(static_cast<int>(lateDelay_ * 1000), this,
                                   [text = *std::exchange(lateText_, std::nullopt)] { copy(text); });
            }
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
    double lateDelay_ = 0;
    std::optional<std::string> lateText_;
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
                copy(line.substr(5));
            } else if (line.starts_with("late ")) {
                const auto space = line.find(' ', 5);
                window.answerLate(std::stod(line.substr(5, space - 5)), line.substr(space + 1));
            }
        }
    });
    return application.exec();
}
