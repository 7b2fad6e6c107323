#pragma once

#include <QAccessible>
#include <QStringList>
#include <QWidget>
#include <vector>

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

// The interface of widget as a screen reader reaches it: walking the accessible children down
// from window's interface, as the AT-SPI bridge does; null when no walk from there finds it.
inline QAccessibleInterface* reachableAccessible(QWidget* window, QWidget* widget) {
    std::vector<QAccessibleInterface*> pending{QAccessible::queryAccessibleInterface(window)};
    while (!pending.empty()) {
        QAccessibleInterface* accessible = pending.back();
        pending.pop_back();
        if (!accessible) {
            continue;
        }
        if (accessible->object() == widget) {
            return accessible;
        }
        for (int i = 0; i < accessible->childCount(); ++i) {
            pending.push_back(accessible->child(i));
        }
    }
    return nullptr;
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
