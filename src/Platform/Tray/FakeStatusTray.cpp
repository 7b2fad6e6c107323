/*
 * Records what show() was given so a test can read it back; the answer is whatever host state the
 * test set.
 */
#include "Platform/Tray/FakeStatusTray.h"

#include <QMenu>

namespace Platform {

bool FakeStatusTray::show(const QIcon&, const QString& toolTip, QMenu* menu) {
    shown_ = true;
    toolTip_ = toolTip;
    menu_ = menu;
    return hostAvailable_;
}

} // namespace Platform
