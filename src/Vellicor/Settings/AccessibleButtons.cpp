/*
 * Gives checkable buttons and their container accessible interfaces with a chosen role, whose
 * action clicks the button. expose tags a widget with a role property and installs one factory on
 * first use. It then drops any interface Qt already made for the widget, so the next query reaches
 * the factory. The factory answers only for tagged widgets: buttons get ClickingButtonAccessible
 * and other widgets a plain QAccessibleWidget with the role. exposeAsPageTabs and
 * exposeActionAsClick pick the roles.
 */
#include "Vellicor/Settings/AccessibleButtons.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QRadioButton>

namespace Vellicor::AccessibleButtons {

namespace {

// The role a widget is shown in; set only on the widgets made here.
constexpr const char* roleProperty = "vellicorAccessibleButtonRole";

// Reports a page tab's checked state as selection and any other role's as its check state. It
// offers one action of its own that clicks the button, so the button's clicked signal fires as it
// does for the pointer.
class ClickingButtonAccessible final : public QAccessibleWidget {
public:
    ClickingButtonAccessible(QAbstractButton* button, QAccessible::Role role)
        : QAccessibleWidget(button, role) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (role() == QAccessible::PageTab) {
            state.selectable = true;
            state.selected = button()->isChecked();
        } else {
            state.checkable = button()->isCheckable();
            state.checked = button()->isChecked();
        }
        state.pressed = button()->isDown();
        return state;
    }

    QStringList actionNames() const override {
        QStringList names;
        if (widget()->isEnabled()) {
            // A disabled button lists no action of its own, only the inherited ones.
            names << ownAction();
        }
        // The own action comes first, ahead of the names inherited from QAccessibleWidget.
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override {
        // Both names click: a client that learnt "Toggle" from Qt's own interface still switches.
        if (name == pressAction() || name == toggleAction()) {
            // Checked again because a client may invoke a name it learned while the button was
            // still enabled.
            if (widget()->isEnabled()) {
                button()->click();
            }
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
    QString ownAction() const { return role() == QAccessible::PageTab ? pressAction() : toggleAction(); }
};

// Returning null leaves untagged widgets to Qt's other factories and built-in interfaces.
QAccessibleInterface* factory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) {
        return nullptr;
    }
    const QVariant role = widget->property(roleProperty);
    if (!role.isValid()) {
        return nullptr;
    }
    // The role travels as an int in the property and is cast back here.
    const auto accessibleRole = static_cast<QAccessible::Role>(role.toInt());
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        return new ClickingButtonAccessible(button, accessibleRole);
    }
    return new QAccessibleWidget(widget, accessibleRole);
}

void expose(QWidget& widget, QAccessible::Role role) {
    // The function-local static installs the factory once per process, however many widgets are
    // exposed.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
    widget.setProperty(roleProperty, static_cast<int>(role));
    // With assistive technologies listening, Qt may have made the widget's interface already:
    // drop it so the next query makes ours.
    QAccessibleInterface* existing = QAccessible::queryAccessibleInterface(&widget);
    // For a button, "ours" means our class. Any other widget gets a plain QAccessibleWidget, so
    // only its role can show that it is ours; for example, a list already reported as PageTabList
    // keeps its interface.
    const bool ours = qobject_cast<QAbstractButton*>(&widget)
                          ? dynamic_cast<ClickingButtonAccessible*>(existing) != nullptr
                          : existing && existing->role() == role;
    if (existing && !ours) {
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

void exposeActionAsClick(QAbstractButton& button) {
    const bool radio = qobject_cast<QRadioButton*>(&button) != nullptr;
    // A QRadioButton keeps RadioButton; any other checkable button, such as a QCheckBox, is shown
    // as CheckBox.
    expose(button, radio ? QAccessible::RadioButton : QAccessible::CheckBox);
}

} // namespace Vellicor::AccessibleButtons
