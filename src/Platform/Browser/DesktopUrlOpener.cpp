/*
 * Opens an address through the desktop on the GUI thread after strict parsing; an address that
 * fails to parse is silently ignored.
 */
#include "Platform/Browser/DesktopUrlOpener.h"

#include "Platform/Threads/QueuedCall.h"

#include <QDesktopServices>
#include <QUrl>

namespace Platform {

void DesktopUrlOpener::open(const std::string& url) {
    QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    if (!address.isValid()) {
        return;
    }
    postToGuiThread([address] { QDesktopServices::openUrl(address); });
}

} // namespace Platform
