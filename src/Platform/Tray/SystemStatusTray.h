#pragma once

#include "Platform/Tray/StatusTray.h"

#include <QSystemTrayIcon>

namespace Platform {

// The tray icon through QSystemTrayIcon (StatusNotifierItem over D-Bus when a host is
// registered, otherwise an XEmbed icon). Needs a QApplication.
class SystemStatusTray final : public StatusTray {
    Q_OBJECT

public:
    explicit SystemStatusTray(QObject* parent = nullptr);

    bool isHostAvailable() const override;
    bool show(const QIcon& icon, const QString& toolTip, QMenu* menu) override;
    void hide() override;
    bool isShown() const override;

private:
    QSystemTrayIcon icon_;
};

} // namespace Platform
