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
#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>
#include <xcb/xcb.h>

namespace {

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Whether the X server shows a window of this connection as the clipboard's owner (Qt believes
// in its own claim even when the server ignored it).
bool ownedOnTheServer() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (connection == nullptr) {
        return QGuiApplication::clipboard()->ownsClipboard();
    }
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, 9, "CLIPBOARD"), nullptr);
    if (atom == nullptr) {
        return false;
    }
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
    std::free(atom);
    if (owner == nullptr) {
        return false;
    }
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const bool ours = owner->owner != XCB_NONE && (owner->owner & ~setup->resource_id_mask) ==
                                                      (setup->resource_id_base & ~setup->resource_id_mask);
    std::free(owner);
    return ours;
}

// The server orders claims by the time they carry: one that reaches it just after another
// program's claim carrying a later time (the few milliseconds between reading the time and
// claiming) is ignored. A user who sees the copy did not take copies again; so does this one.
void copy(const std::string& text) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        Platform::refreshX11ServerTime(); // a claim with a stale time would be ignored
        QGuiApplication::clipboard()->setText(QString::fromStdString(text));
        if (ownedOnTheServer()) {
            say("copied");
            return;
        }
    }
    say("not copied");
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
