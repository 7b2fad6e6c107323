#pragma once

#include "Support/TestEnvironment.h"

#include <QProcess>
#include <QString>
#include <chrono>
#include <cstdint>
#include <string>

namespace TestSupport {

// A web browser of Debian's showing one local page: Firefox ESR or Chromium, each with a profile
// of its own in a temporary folder (no first-run pages, no state shared between runs), in kiosk
// mode so the page fills the screen and its coordinates are the screen's. Chromium shows its
// pages to accessibility only when asked (--force-renderer-accessibility) and, run as root, only
// without its sandbox. Started directly (not through a launcher script), so its pid is the one of
// its window; killed when the object goes. Needs the virtual desktop. The first start on a fresh
// machine takes many seconds, more on a loaded one.
class WebBrowser {
public:
    enum class Kind { firefox, chromium };

    WebBrowser(Kind kind, const std::string& html);
    ~WebBrowser();
    WebBrowser(const WebBrowser&) = delete;
    WebBrowser& operator=(const WebBrowser&) = delete;

    static const char* name(Kind kind) { return kind == Kind::firefox ? "Firefox" : "Chromium"; }
    // Waits until the page's window is frontmost and titled; false when it did not come up.
    bool waitUntilShown(std::chrono::milliseconds timeout = std::chrono::seconds(120));
    std::int64_t pid() const { return process_.processId(); }
    // The title of its window: the page's document title, with the browser's name after it.
    QString title() const;

private:
    TemporaryDirectory directory_;
    QProcess process_;
};

} // namespace TestSupport
