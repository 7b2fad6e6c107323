#pragma once

#include "Platform/Tray/StatusTray.h"

#include <QMenu>
#include <QPointer>

namespace Platform {

// A tray in memory, for tests: the host can be switched on and off, clicks are simulated.
class FakeStatusTray final : public StatusTray {
    Q_OBJECT

public:
    using StatusTray::StatusTray;

    bool isHostAvailable() const override { return hostAvailable_; }
    bool show(const QIcon& icon, const QString& toolTip, QMenu* menu) override;
    void hide() override { shown_ = false; }
    bool isShown() const override { return shown_; }

    void setHostAvailable(bool available) { hostAvailable_ = available; }
    void click() { emit activated(); }
    QString toolTip() const { return toolTip_; }
    QMenu* menu() const { return menu_; }

private:
    bool hostAvailable_ = true;
    bool shown_ = false;
    QString toolTip_;
    QPointer<QMenu> menu_;
};

} // namespace Platform
