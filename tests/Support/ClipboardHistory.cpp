/*
 * Runs a private clipboard-manager session for a test, with its own settings directory, and talks
 * to it by starting one client process per command with the same session name and environment. The
 * constructor starts the server and waits until it answers "count" or exits, keeping a reason in
 * why_ when it is not ready. items runs a script that prints the history as a JSON array. The
 * destructor asks the server to exit only when it became ready.
 */
#include "Support/ClipboardHistory.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace TestSupport {

namespace {

// Every item's plain text, newest first, as one JSON array.
const char* const historyScript =
    "var texts = []; for (var row = 0; row < size(); ++row) texts.push(str(read(row))); "
    "JSON.stringify(texts)";

} // namespace

// The session name is built from this process's id, so test processes running side by side get
// separate sessions.
ClipboardHistory::ClipboardHistory()
    : session_(QStringLiteral("vtest-%1").arg(getpid())), // at most 16 characters
      environment_(QProcessEnvironment::systemEnvironment()) {
    environment_.insert("COPYQ_SETTINGS_PATH", QString::fromStdString(settings_.path().string()));
    server_ = std::make_unique<ChildProgram>("copyq", QStringList{"-s", session_}, environment_);
    // Its first start writes its settings and starts its clipboard monitor, which takes seconds
    // beside load: it is ready once it answers.
    ready_ = eventually([&] {
        // A server that has ended also ends the wait, so a start failure does not cost the whole
        // wait limit.
        if (server_->process().state() == QProcess::NotRunning) {
            return true;
        }
        return ask({"count"}).has_value();
    });
    // Checked before the timeout case, so a server that ended reports its exit status rather than
    // a timeout.
    if (server_->process().state() == QProcess::NotRunning) {
        ready_ = false;
        why_ = "copyq ended with status " + std::to_string(server_->process().exitCode());
    } else if (!ready_) {
        why_ = "copyq did not answer within " + std::to_string(waitLimit.count()) + " s";
    }
}

ClipboardHistory::~ClipboardHistory() {
    if (ready_) {
        ask({"exit"});
        server_->process().waitForFinished(5000);
    }
}

std::optional<QByteArray> ClipboardHistory::ask(const QStringList& command) {
    QProcess client;
    client.setProcessEnvironment(environment_);
    client.start("copyq", QStringList{"-s", session_} + command);
    const auto deadline = std::chrono::steady_clock::now() + waitLimit;
    // Each round waits 1 ms for the client, then turns this thread's events and sleeps 5 ms, so
    // this process can keep serving the clipboard meanwhile.
    while (!client.waitForFinished(1)) {
        // Not running while still unfinished means the client never started; it and a client past
        // the deadline are killed and give none.
        if (client.state() == QProcess::NotRunning || std::chrono::steady_clock::now() >= deadline) {
            client.kill();
            client.waitForFinished(1000);
            return std::nullopt;
        }
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A crashed client or one with a nonzero exit code gives none, just as a timeout does.
    if (client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0) {
        return std::nullopt;
    }
    return client.readAllStandardOutput();
}

std::optional<std::vector<std::string>> ClipboardHistory::items() {
    const auto output = ask({"eval", historyScript});
    if (!output) {
        return std::nullopt;
    }
    // Output that is not a JSON array gives none; array entries that are not strings become empty
    // strings.
    const QJsonDocument document = QJsonDocument::fromJson(output->trimmed());
    if (!document.isArray()) {
        return std::nullopt;
    }
    std::vector<std::string> texts;
    for (const auto& text : document.array()) {
        texts.push_back(text.toString().toStdString());
    }
    return texts;
}

} // namespace TestSupport
