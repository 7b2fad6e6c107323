/*
 * Drives a real XEmbed tray: the icon is shown, trayer's panel is watched widening through
 * xdotool, and clicks on the panel's center must open the menu and raise activated.
 */
#include "Platform/Tray/SystemStatusTray.h"
#include "Support/GuiApplication.h"

#include <QMap>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <gtest/gtest.h>

using namespace Platform;
using TestSupport::processEventsUntil;

namespace {

QIcon squareIcon() {
    QPixmap pixmap(22, 22);
    pixmap.fill(QColor(90, 110, 240));
    return QIcon(pixmap);
}

QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    // Waits at most five seconds and returns whatever reached standard output by then, which is
    // empty when the program could not run.
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// trayer's panel, which grows by one icon's width when an icon is embedded.
QRect trayPanel() {
    // Only the first visible trayer window is taken; keys missing from the output read as 0.
    const QString window =
        run("xdotool", {"search", "--onlyvisible", "--class", "trayer"}).split('\n').value(0);
    QMap<QString, int> values;
    for (const QString& line : run("xdotool", {"getwindowgeometry", "--shell", window}).split('\n')) {
        // Each --shell line looks like WIDTH=120: the key is the text before '=', the number the
        // text after it.
        values.insert(line.section('=', 0, 0), line.section('=', 1).toInt());
    }
    return {values.value("X"), values.value("Y"), values.value("WIDTH"), values.value("HEIGHT")};
}

void click(QPoint point, int button) {
    run("xdotool", {"mousemove", QString::number(point.x()), QString::number(point.y()), "click",
                    QString::number(button)});
}

// The virtual desktop runs trayer, an XEmbed system tray: the icon is embedded there, opens its
// menu on a right click and reports a left click.
TEST(StatusTrayDesktopTest, IconIsEmbeddedInTheTrayAndOpensItsMenu) {
    TestSupport::guiApplication();
    SystemStatusTray tray;
    QMenu menu;
    menu.addAction("Settings...");
    menu.addAction("Quit Vellicor");
    int activations = 0;
    QObject::connect(&tray, &StatusTray::activated, [&] { ++activations; });

    ASSERT_TRUE(tray.isHostAvailable());
    const int emptyWidth = trayPanel().width();
    ASSERT_TRUE(tray.show(squareIcon(), "Vellicor", &menu));
    QRect panel;
    // Growth of 16 pixels counts as embedded, which allows a tray slot narrower than the 22-pixel
    // pixmap.
    ASSERT_TRUE(processEventsUntil([&] { return (panel = trayPanel()).width() >= emptyWidth + 16; }))
        << "the icon was not embedded";

    const QPoint center = panel.center();
    // X numbers the right button 3 and the left button 1.
    click(center, 3);
    ASSERT_TRUE(processEventsUntil([&] { return menu.isVisible(); }));
    menu.hide();

    click(center, 1);
    EXPECT_TRUE(processEventsUntil([&] { return activations == 1; }));
}

} // namespace
