#pragma once

#include <QAccessible>
#include <QStringList>
#include <QWidget>

namespace TestSupport {

// Does what a screen reader does with a control: its first accessible action, the one AT-SPI
// offers as action 0. Answers that action's name, or an empty text when there is none.
inline QString doFirstAccessibleAction(QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    QAccessibleActionInterface* actions = accessible ? accessible->actionInterface() : nullptr;
    if (!actions || actions->actionNames().isEmpty()) {
        return {};
    }
    const QString name = actions->actionNames().first();
    actions->doAction(name);
    return name;
}

inline QAccessible::Role accessibleRole(QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->role() : QAccessible::NoRole;
}

inline QAccessible::State accessibleState(QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->state() : QAccessible::State();
}

} // namespace TestSupport
