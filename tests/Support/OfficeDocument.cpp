#include "Support/OfficeDocument.h"

#include "Support/AccessibleTexts.h"
#include "Support/InstalledApplication.h"

#include <QProcessEnvironment>
#include <cstdio>

namespace TestSupport {

namespace {

// A new profile is set up at the first start, which then ends with this status for its
// launcher to start it again.
constexpr int restartStatus = 81;

// How long a document shown with the keyboard may go without a focused paragraph before it is
// clicked: far longer than the focus takes to follow the load on a loaded machine.
constexpr auto unfocusedDocumentPatience = std::chrono::seconds(20);

constexpr const char* profileSettings = R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="ShowTipOfTheDay" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="FirstRun" oor:op="fuse"><value>false</value></prop></item>
</oor:items>
)";

} // namespace

OfficeDocument::OfficeDocument(const std::string& text) : OfficeDocument(text, "letter.txt") {}

OfficeDocument::OfficeDocument(const std::string& contents, const std::string& fileName) {
    file_ = directory_.write(fileName, contents).string();
    module_ = fileName.ends_with(".fods") ? "--calc" : fileName.ends_with(".fodp") ? "--impress" : "--writer";
    directory_.write("profile/user/registrymodifications.xcu", profileSettings);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("SAL_USE_VCLPLUGIN", "gtk3");
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    start();
}

OfficeDocument::~OfficeDocument() {
    process_.kill();
    process_.waitForFinished(5000);
}

void OfficeDocument::start() {
    const std::string profile = "file://" + (directory_.path() / "profile").string();
    process_.start("/usr/lib/libreoffice/program/soffice.bin",
                   {"-env:UserInstallation=" + QString::fromStdString(profile), "--norestore", "--nologo",
                    module_, QString::fromStdString(file_)});
    process_.waitForStarted(5000);
}

bool OfficeDocument::keepRunning() {
    // Polls the process's end: no event loop turns here.
    if (process_.state() == QProcess::NotRunning || process_.waitForFinished(0)) {
        if (process_.exitStatus() != QProcess::NormalExit || process_.exitCode() != restartStatus) {
            return false;
        }
        start();
    }
    return true;
}

bool OfficeDocument::isFrontmost() const {
    return runProgram("xdotool", {"getactivewindow", "getwindowpid"}).trimmed().toLongLong() == pid();
}

bool OfficeDocument::waitUntilShown(std::chrono::milliseconds timeout) {
    bool ended = false;
    eventually(
        [&] {
            ended = !keepRunning();
            return ended || isFrontmost();
        },
        timeout);
    return !ended && process_.state() == QProcess::Running && isFrontmost();
}

bool OfficeDocument::waitUntilReady(Platform::Accessibility& accessibility, const std::string& firstParagraph,
                                    std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    bool ended = false;
    bool clicked = false;
    auto unfocusedSince = Clock::now();
    const bool ready = eventually(
        [&] {
            // Writer may still end and start again after its window showed: every look is at
            // the process running now.
            ended = !keepRunning();
            if (ended) {
                return true;
            }
            if (!isFrontmost() ||
                runProgram("xdotool", {"getwindowfocus", "getwindowpid"}).trimmed().toLongLong() != pid()) {
                unfocusedSince = Clock::now();
                return false;
            }
            const std::string focused = focusedValue(accessibility, static_cast<std::int32_t>(pid()));
            if (focused == firstParagraph) {
                return true;
            }
            if (!focused.empty()) {
                unfocusedSince = Clock::now(); // the focus is in the document, elsewhere
            } else if (!clicked && Clock::now() - unfocusedSince > unfocusedDocumentPatience) {
                std::fprintf(stderr, "Writer's document has not taken the focus; clicking into it\n");
                runProgram("xdotool", {"getwindowfocus", "mousemove", "--window", "%1", "--polar", "0", "0",
                                       "click", "1"});
                sendKeys("ctrl+Home");
                clicked = true;
            }
            return false;
        },
        timeout);
    return ready && !ended;
}

} // namespace TestSupport
