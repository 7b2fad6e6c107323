#include "Platform/Tray/SystemStatusTray.h"
#include "Support/GuiApplication.h"

#include <QMenu>
#include <QPixmap>
#include <gtest/gtest.h>

using namespace Platform;

namespace {

// Without a tray host the icon is not shown anywhere, the caller is told, and nothing fails.
TEST(StatusTrayTest, WithoutATrayHostShowAnswersFalse) {
    TestSupport::guiApplication();
    SystemStatusTray tray;
    QMenu menu;
    menu.addAction("Quit Vellicor");
    EXPECT_FALSE(tray.isHostAvailable());
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::blue);
    EXPECT_FALSE(tray.show(QIcon(pixmap), "Vellicor", &menu));
    tray.hide();
    EXPECT_FALSE(tray.isShown());
}

} // namespace
