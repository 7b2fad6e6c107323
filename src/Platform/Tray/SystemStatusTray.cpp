/*
 * Wraps one QSystemTrayIcon. show() hands it the icon, tooltip and menu, and only plain clicks on
 * the icon are passed on as activated().
 */
#include "Platform/Tray/SystemStatusTray.h"

#include <QMenu>

namespace Platform {

SystemStatusTray::SystemStatusTray(QObject* parent) : StatusTray(parent) {
    connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only Trigger, a plain click, counts; a context-menu request or any other reason is
        // dropped, since the menu opens by itself.
        if (reason == QSystemTrayIcon::Trigger) {
            emit activated();
        }
    });
}

bool SystemStatusTray::isHostAvailable() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool SystemStatusTray::show(const QIcon& icon, const QString& toolTip, QMenu* menu) {
    icon_.setIcon(icon);
    icon_.setToolTip(toolTip);
    icon_.setContextMenu(menu);
    // Shown even without a host: Qt embeds the icon once a system tray appears.
    icon_.show();
    // The answer reports whether a host runs at this moment, not whether the icon became visible.
    return isHostAvailable();
}

void SystemStatusTray::hide() {
    icon_.hide();
}

bool SystemStatusTray::isShown() const {
    return icon_.isVisible();
}

} // namespace Platform
