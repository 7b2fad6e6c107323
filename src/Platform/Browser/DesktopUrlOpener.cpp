#include "Platform/Browser/DesktopUrlOpener.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMetaObject>
#include <QUrl>

namespace Platform {

void DesktopUrlOpener::open(const std::string& url) {
    QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    if (!address.isValid()) {
        return;
    }
    auto* application = QCoreApplication::instance();
    if (!application) {
        return;
    }
    QMetaObject::invokeMethod(
        application, [address] { QDesktopServices::openUrl(address); }, Qt::QueuedConnection);
}

} // namespace Platform
