#include "Vellicor/App/StatusMenu.h"

#include "Vellicor/App/TrayIconPixels.h"

#include <QAction>
#include <QImage>
#include <QKeyEvent>
#include <QPixmap>
#include <utility>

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
    // Qt runs a menu action's shortcut only where the menu hangs in a menu bar; a tray menu's
    // keys work while it is open (its submenu's too), and nowhere else.
    menu_.installEventFilter(this);
    supportMenu_.installEventFilter(this);
}

bool StatusMenu::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &menu_ && watched != &supportMenu_) {
        return false;
    }
    // The menu opens on the icon's press, so the second press of a double click on the icon
    // reaches the open menu; as a press there it would close the menu or run the item under
    // the pointer. A double click means nothing in a menu: the menu stays open.
    if (event->type() == QEvent::MouseButtonDblClick) {
        return true;
    }
    if (event->type() != QEvent::KeyPress) {
        return false;
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    const QKeySequence pressed(QKeyCombination(key->modifiers() & ~Qt::KeypadModifier, Qt::Key(key->key())));
    for (QAction* action : menu_.actions()) {
        if (!action->shortcut().isEmpty() && action->isVisible() && action->isEnabled() &&
            action->shortcut().matches(pressed) == QKeySequence::ExactMatch) {
            supportMenu_.hide();
            menu_.hide();
            if (!key->isAutoRepeat()) {
                action->trigger();
            }
            return true;
        }
    }
    return false;
}

StatusMenu::~StatusMenu() = default;

void StatusMenu::setSetupItemsVisible(bool visible) {
    setupAction->setVisible(visible);
    setupSeparator->setVisible(visible);
}

bool StatusMenu::setupItemsVisible() const {
    return setupAction->isVisible();
}

QIcon StatusMenu::menuBarImage() {
    QIcon icon;
    for (const auto& [pixels, side] : {std::pair(TrayIconPixels::scale1, TrayIconPixels::side),
                                       std::pair(TrayIconPixels::scale2, 2 * TrayIconPixels::side)}) {
        const QImage image(reinterpret_cast<const uchar*>(pixels), side, side, side * 4,
                           QImage::Format_ARGB32_Premultiplied);
        icon.addPixmap(QPixmap::fromImage(image)); // a copy: the pixels stay read-only
    }
    return icon;
}

} // namespace Vellicor
