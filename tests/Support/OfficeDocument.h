#pragma once

#include "Support/TestEnvironment.h"

#include <QProcess>
#include <chrono>
#include <cstdint>
#include <string>

namespace Platform {
class Accessibility;
}

namespace TestSupport {

// A LibreOffice document (Writer's plain text, one paragraph a line, or a Writer, Impress or Calc
// document of its own), as Debian's packages run it with the GTK 3 interface. It has a profile of
// its own in a temporary folder, so runs share no state, with the first-start tip switched off.
// LibreOffice is started directly (not through its launcher), so its pid is the one of its window;
// killed when the object goes. Needs the virtual desktop; it takes seconds to start, and more on a
// loaded machine.
class OfficeDocument {
public:
    explicit OfficeDocument(const std::string& text);
    // A document of LibreOffice's own: contents is the file's, whose name tells its format and so
    // the module showing it ("table.fodt" for a flat OpenDocument text, Writer; "slides.fodp",
    // Impress; "plans.fods", Calc). waitUntilReady is Writer's; the others wait until shown.
    OfficeDocument(const std::string& contents, const std::string& fileName);
    ~OfficeDocument();
    OfficeDocument(const OfficeDocument&) = delete;
    OfficeDocument& operator=(const OfficeDocument&) = delete;

    // Waits until the document's window is frontmost; false when it did not come up in time.
    bool waitUntilShown(std::chrono::milliseconds timeout = std::chrono::seconds(240));
    // Waits until keys typed reach the document: its window has the keyboard and its first
    // paragraph the focus, as the accessibility bus tells, in the Writer running then (one that
    // ends asking to be started again, even after its window showed, is started again). Writer's
    // window can be frontmost long before. When the focus reached the window before its document
    // was there, nothing in it takes the focus: the document is then clicked once, as a user
    // would, and the caret put back at its start. One time limit for the start and the load.
    bool waitUntilReady(Platform::Accessibility& accessibility, const std::string& firstParagraph,
                        std::chrono::milliseconds timeout = std::chrono::seconds(240));
    std::int64_t pid() const { return process_.processId(); }

private:
    void start();
    // Starts Writer again when it ended asking for that (a new profile's first start); false
    // when it ended otherwise.
    bool keepRunning();
    bool isFrontmost() const;

    TemporaryDirectory directory_;
    std::string file_;
    QString module_;
    QProcess process_;
};

} // namespace TestSupport
