#include "Vellicor/Widgets/AccessiblePageTabs.h"

#include <QAbstractButton>
#include <QAccessibleWidget>

namespace Vellicor {

namespace {

// The role a widget is shown in; set only on the widgets made here.
constexpr const char* roleProperty = "vellicorPageTabRole";

class PageTabAccessible final : public QAccessibleWidget {
public:
    explicit PageTabAccessible(QAbstractButton* button) : QAccessibleWidget(button, QAccessible::PageTab) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = button()->isChecked();
        state.pressed = button()->isDown();
        return state;
    }

    QStringList actionNames() const override {
        QStringList names;
        if (widget()->isEnabled()) {
            names << pressAction();
        }
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override {
        // "Toggle" too: a client that learnt it from Qt's interface of a checkable button still switches.
        if (name == pressAction() || name == toggleAction()) {
            if (widget()->isEnabled()) {
                button()->click();
            }
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

QAccessibleInterface* factory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    const QVariant role = widget ? widget->property(roleProperty) : QVariant();
    if (!role.isValid()) {
        return nullptr;
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget);
        button && role.toInt() == QAccessible::PageTab) {
        return new PageTabAccessible(button);
    }
    return new QAccessibleWidget(widget, static_cast<QAccessible::Role>(role.toInt()));
}

void expose(QWidget& widget, QAccessible::Role role) {
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
    widget.setProperty(roleProperty, static_cast<int>(role));
    // With assistive technologies listening, Qt may have made the widget's interface already:
    // drop it so the next query makes ours.
    QAccessibleInterface* existing = QAccessible::queryAccessibleInterface(&widget);
    if (existing && existing->role() != role) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
    }
}

} // namespace

void exposeAsPageTabs(QWidget& list, const QString& name, const std::vector<QAbstractButton*>& tabs) {
    list.setAccessibleName(name);
    expose(list, QAccessible::PageTabList);
    for (QAbstractButton* tab : tabs) {
        expose(*tab, QAccessible::PageTab);
        // Qt announces the check state; a page tab's news is its selection.
        QObject::connect(tab, &QAbstractButton::toggled, tab, [tab] {
            QAccessible::State changed;
            changed.selected = true;
            QAccessibleStateChangeEvent event(tab, changed);
            QAccessible::updateAccessibility(&event);
        });
    }
}

} // namespace Vellicor
