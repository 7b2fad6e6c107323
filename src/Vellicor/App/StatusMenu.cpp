#include "Vellicor/App/StatusMenu.h"

#include <QAction>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPixmap>

namespace Vellicor {

StatusMenu::StatusMenu(QObject* parent) : QObject(parent), supportMenu_(QStringLiteral("Support")) {
    settingsAction = menu_.addAction(QStringLiteral("Settings..."));
    settingsAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    menu_.addSeparator();
    setupAction = menu_.addAction(QStringLiteral("Complete Setup..."));
    setupSeparator = menu_.addSeparator();
    reportBugAction = supportMenu_.addAction(QStringLiteral("Report a Bug"));
    contactSupportAction = supportMenu_.addAction(QStringLiteral("Contact Support"));
    sendFeedbackAction = supportMenu_.addAction(QStringLiteral("Send Feedback"));
    supportAction = menu_.addMenu(&supportMenu_);
    menu_.addSeparator();
    quitAction = menu_.addAction(QStringLiteral("Quit Vellicor"));
    quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(&menu_, &QMenu::aboutToShow, this, &StatusMenu::aboutToShow);
}

StatusMenu::~StatusMenu() = default;

void StatusMenu::setSetupItemsVisible(bool visible) {
    setupAction->setVisible(visible);
    setupSeparator->setVisible(visible);
}

bool StatusMenu::setupItemsVisible() const {
    return setupAction->isVisible();
}

std::optional<QIcon> StatusMenu::menuBarImage(const QString& name, QSize size) {
    const QString path = QStringLiteral(":/vellicor/") + name + QStringLiteral(".png");
    if (!QFile::exists(path)) {
        return std::nullopt;
    }
    const QImage source(path);
    if (source.isNull()) {
        return std::nullopt;
    }
    QIcon icon;
    for (int scale : {1, 2}) {
        QImage image(size * scale, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(QPoint(0, 0), image.size()), source);
        painter.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

} // namespace Vellicor
