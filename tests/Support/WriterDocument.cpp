/*
 * Runs LibreOffice Writer on one file in a temporary directory with a profile of its own, and
 * waits for its window. The constructor writes the document and a registry file that switches off
 * the tip of the day and the first-run state. It forces the GTK 3 plugin, then calls start, which
 * launches soffice.bin with that profile. Setting up a new profile makes the first process exit
 * with restartStatus, so waitUntilShown calls start again and the pid can change while it waits.
 */
#include "Support/WriterDocument.h"

#include "Support/InstalledApplication.h"

#include <QProcessEnvironment>

namespace TestSupport {

namespace {

// A new profile is set up at the first start, which then ends with this status for its
// launcher to start it again.
constexpr int restartStatus = 81;

// Registry entries merged into the new profile's user settings, so neither the tip of the day nor
// the first-run handling appears.
constexpr const char* profileSettings = R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="ShowTipOfTheDay" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="FirstRun" oor:op="fuse"><value>false</value></prop></item>
</oor:items>
)";

} // namespace

// Plain text is written as letter.txt, so its extension makes Writer open it as text.
WriterDocument::WriterDocument(const std::string& text) : WriterDocument(text, "letter.txt") {}

WriterDocument::WriterDocument(const std::string& contents, const std::string& fileName) {
    file_ = directory_.write(fileName, contents).string();
    directory_.write("profile/user/registrymodifications.xcu", profileSettings);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("SAL_USE_VCLPLUGIN", "gtk3");
    process_.setProcessEnvironment(environment);
    // Writer's error output goes to the test's own stderr.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    start();
}

WriterDocument::~WriterDocument() {
    process_.kill();
    process_.waitForFinished(5000);
}

void WriterDocument::start() {
    const std::string profile = "file://" + (directory_.path() / "profile").string();
    process_.start("/usr/lib/libreoffice/program/soffice.bin",
                   {"-env:UserInstallation=" + QString::fromStdString(profile), "--norestore", "--nologo",
                    "--writer", QString::fromStdString(file_)});
    process_.waitForStarted(5000);
}

bool WriterDocument::waitUntilShown(std::chrono::milliseconds timeout) {
    bool ended = false;
    eventually(
        [&] {
            // Polls the process's end: no event loop turns here.
            if (process_.state() == QProcess::NotRunning || process_.waitForFinished(0)) {
                // Any end other than a normal exit with restartStatus means Writer gave up; ended
                // records this so the result is false even though the polling stopped.
                if (process_.exitStatus() != QProcess::NormalExit || process_.exitCode() != restartStatus) {
                    ended = true;
                    return true;
                }
                // The restart reuses the profile the first run set up, and the polling goes on
                // with the new process's pid.
                start();
            }
            const auto frontmost = runProgram("xdotool", {"getactivewindow", "getwindowpid"}).trimmed();
            return frontmost.toLongLong() == pid();
        },
        timeout);
    // eventually's own answer is not used: this last look gives false on a timeout, on an end of
    // Writer and on a window that lost focus after the last poll.
    return !ended && process_.state() == QProcess::Running &&
           runProgram("xdotool", {"getactivewindow", "getwindowpid"}).trimmed().toLongLong() == pid();
}

} // namespace TestSupport
