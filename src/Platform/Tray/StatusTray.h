#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

class QMenu;

namespace Platform {

// The application's icon in the desktop's tray, with its menu. Without a tray host (a bare
// window manager, some GNOME setups) the application keeps running and is reached through its
// shortcuts; the caller logs that. Main thread only.
class StatusTray : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~StatusTray() override;

    // Whether a tray host runs now (a StatusNotifierItem host or an XEmbed system tray).
    virtual bool isHostAvailable() const = 0;
    // Shows the icon with the menu (which stays the caller's and must outlive the tray) and
    // answers whether a host shows it now. Without one the icon appears when a tray starts.
    virtual bool show(const QIcon& icon, const QString& toolTip, QMenu* menu) = 0;
    virtual void hide() = 0;
    virtual bool isShown() const = 0;

signals:
    // The icon itself was clicked (the menu opens on its own).
    void activated();
};

} // namespace Platform
