/*
 * Starts Firefox ESR or Chromium on one local page and tells when its window is up. The
 * constructor writes the page into a temporary directory and, for Firefox, a user.js of first-run
 * preferences into the profile there. It then starts the browser binary by absolute path with both
 * outputs discarded. waitUntilShown polls through xdotool until the browser's own pid owns the
 * active window and that window has a title. The destructor kills the process and waits up to 5 s
 * for it to end.
 */
#include "Support/WebBrowser.h"

#include "Support/InstalledApplication.h"

#include <QProcessEnvironment>

namespace TestSupport {

namespace {

// What a person starting a fresh profile would click away: the default-browser question, the
// welcome and privacy pages, the session restore.
constexpr const char* firefoxPreferences = R"(user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.aboutwelcome.enabled", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("startup.homepage_welcome_url", "");
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.policy.firstRunURL", "");
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("browser.sessionstore.resume_from_crash", false);
user_pref("browser.tabs.warnOnClose", false);
user_pref("app.update.auto", false);
)";

} // namespace

WebBrowser::WebBrowser(Kind kind, const std::string& html) {
    const QString page = "file://" + QString::fromStdString(directory_.write("page.html", html).string());
    const QString profile = QString::fromStdString((directory_.path() / "profile").string());
    // Both talk a lot about the services a test desktop lacks (the system bus, a GPU).
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    if (kind == Kind::firefox) {
        // Written before the start so the profile already holds these preferences at the first
        // launch.
        directory_.write("profile/user.js", firefoxPreferences);
        process_.start("/usr/lib/firefox-esr/firefox-esr",
                       {"--no-remote", "--profile", profile, "--kiosk", page});
    } else {
        process_.start("/usr/lib/chromium/chromium",
                       {"--no-sandbox", "--test-type", "--user-data-dir=" + profile, "--no-first-run",
                        "--no-default-browser-check", "--password-store=basic",
                        "--force-renderer-accessibility", "--disable-features=Translate", "--kiosk", page});
    }
    // Waits at most 5 s for the start; a browser that failed to start shows up later, when
    // waitUntilShown finds it not running.
    process_.waitForStarted(5000);
}

WebBrowser::~WebBrowser() {
    process_.kill();
    process_.waitForFinished(5000);
}

QString WebBrowser::title() const {
    const auto windows = viewableWindows(pid());
    // The first viewable window of the browser's pid, or an empty title while none is viewable
    // yet.
    return windows.empty() ? QString() : windows.front().title;
}

bool WebBrowser::waitUntilShown(std::chrono::milliseconds timeout) {
    return eventually(
               [&] {
                   // A stopped browser ends the polling at once instead of waiting out the
                   // timeout; the state check after eventually turns that into false.
                   if (process_.state() != QProcess::Running) {
                       return true;
                   }
                   const auto frontmost =
                       runProgram("xdotool", {"getactivewindow", "getwindowpid"}).trimmed();
                   // The active window's pid must be the browser's own, which can match because
                   // the binary is started directly, and its window must already carry a title.
                   return frontmost.toLongLong() == pid() && !title().isEmpty();
               },
               timeout) &&
           process_.state() == QProcess::Running;
}

} // namespace TestSupport
