#pragma once

#include "Support/ChildProgram.h"
#include "Support/TestEnvironment.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TestSupport {

// CopyQ, a clipboard manager as a user runs it (its defaults), with a history of its own: its
// settings in a fresh folder and a session name of its own, so tests side by side or one after
// another never share one. Started for one test (it needs the display, and docks in the tray
// where there is one), stopped with the object. The event loop of this thread turns while it is
// asked anything: this process may own the clipboard it reads.
class ClipboardHistory {
public:
    ClipboardHistory();
    ~ClipboardHistory();
    ClipboardHistory(const ClipboardHistory&) = delete;
    ClipboardHistory& operator=(const ClipboardHistory&) = delete;

    // Whether its server answers; why not, otherwise.
    bool ready() const { return ready_; }
    const std::string& diagnostics() const { return why_; }
    // The text of every item of its history, newest first; none when it did not answer.
    std::optional<std::vector<std::string>> items();

private:
    // What the command printed, or none when it failed or did not end in time.
    std::optional<QByteArray> ask(const QStringList& command);

    TemporaryDirectory settings_;
    QString session_;
    QProcessEnvironment environment_;
    std::unique_ptr<ChildProgram> server_;
    bool ready_ = false;
    std::string why_;
};

} // namespace TestSupport
