#include "DezodiduvOdar/Fatal.h"
#include "DezodiduvOdar/SharedModelCatalogStore.h"
#include "Platform/Accessibility/AtspiAccessibility.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <cstdio>

namespace {

QIcon trayIcon() {
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(90, 110, 240));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(4, 4, 56, 56), 14, 14);
    painter.setPen(QPen(Qt::white, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(QPolygonF({QPointF(18, 20), QPointF(32, 46), QPointF(46, 20)}));
    return QIcon(pixmap);
}

} // namespace

int main(int argc, char** argv) {
    // Before the application object: its event loop must leave GLib's default context to the
    // accessibility worker.
    Platform::AtspiAccessibility::prepareProcess();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Vellicor");
    QApplication::setDesktopFileName("com.vellicor.Vellicor");
    QApplication::setQuitOnLastWindowClosed(false);

    try {
        DezodiduvOdar::SharedModelCatalogStore::shared().configure(
            DezodiduvOdar::SharedModelCatalogStore::installedDataDirectory(), "model-catalog", "json");
    } catch (const std::exception& error) {
        DezodiduvOdar::fatalError(std::string("Failed to configure shared model catalog: ") + error.what());
    }

    QSystemTrayIcon tray(trayIcon());
    QMenu menu;
    QObject::connect(menu.addAction("Quit Vellicor"), &QAction::triggered, &app, &QApplication::quit);
    tray.setContextMenu(&menu);
    tray.setToolTip("Vellicor");
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray.show();
    } else {
        std::fprintf(stderr, "Vellicor: no system tray is available; the shortcuts still work.\n");
    }
    return app.exec();
}
