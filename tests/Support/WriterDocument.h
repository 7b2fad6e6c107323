#pragma once

#include "Support/TestEnvironment.h"

#include <QProcess>
#include <chrono>
#include <cstdint>
#include <string>

namespace TestSupport {

// LibreOffice Writer showing a plain-text document (one paragraph a line), as Debian's packages
// run it with the GTK 3 interface. It has a profile of its own in a temporary folder, so runs
// share no state, with the first-start tip switched off. Writer is started directly (not through
// its launcher), so its pid is the one of its window; killed when the object goes. Needs the
// virtual desktop; Writer takes seconds to start, and more on a loaded machine.
class WriterDocument {
public:
    explicit WriterDocument(const std::string& text);
    // A document of Writer's own: contents is the file's, whose name tells its format
    // ("table.fodt" for a flat OpenDocument text).
    WriterDocument(const std::string& contents, const std::string& fileName);
    ~WriterDocument();
    WriterDocument(const WriterDocument&) = delete;
    WriterDocument& operator=(const WriterDocument&) = delete;

    // Waits until the document's window is frontmost; false when it did not come up in time.
    bool waitUntilShown(std::chrono::milliseconds timeout = std::chrono::seconds(150));
    std::int64_t pid() const { return process_.processId(); }

private:
    void start();

    TemporaryDirectory directory_;
    std::string file_;
    QProcess process_;
};

} // namespace TestSupport
