#include "Vellicor/Widgets/AccessibleRoles.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>

namespace Vellicor {

namespace {

// What a widget is shown as; set only on the widgets handed to the functions here.
constexpr const char* kindProperty = "vellicorAccessibleKind";
enum class Kind { namedComboBox = 1 };

// Qt's own combo box interface, but for the name: the popup list is its child, its action
// shows or hides the list, its value is the current text.
class NamedComboBoxAccessible final : public QAccessibleWidget {
public:
    explicit NamedComboBoxAccessible(QComboBox* comboBox)
        : QAccessibleWidget(comboBox, QAccessible::ComboBox) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) {
            return comboBox()->currentText();
        }
        return QAccessibleWidget::text(kind);
    }

    int childCount() const override { return comboBox()->view() ? 1 : 0; }

    QAccessibleInterface* child(int index) const override {
        return index == 0 && comboBox()->view() ? QAccessible::queryAccessibleInterface(comboBox()->view())
                                                : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && comboBox()->view() && child->object() == comboBox()->view() ? 0 : -1;
    }

    QAccessibleInterface* focusChild() const override {
        // While the list is open, the focus is its current row.
        if (comboBox()->view() && comboBox()->view()->isVisible()) {
            if (QAccessibleInterface* list = child(0)) {
                return list->focusChild();
            }
        }
        return nullptr;
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.hasPopup = true;
        state.expandable = true;
        const bool open = comboBox()->view() && comboBox()->view()->isVisible();
        state.expanded = open;
        state.collapsed = !open;
        return state;
    }

    QStringList actionNames() const override {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override {
        if (name == showMenuAction() || name == pressAction()) {
            if (comboBox()->view() && comboBox()->view()->isVisible()) {
                comboBox()->hidePopup();
            } else {
                comboBox()->showPopup();
            }
            return;
        }
        QAccessibleWidget::doAction(name);
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QComboBox* comboBox() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* factory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    const QVariant kind = widget ? widget->property(kindProperty) : QVariant();
    if (!kind.isValid()) {
        return nullptr;
    }
    switch (static_cast<Kind>(kind.toInt())) {
    case Kind::namedComboBox:
        if (auto* comboBox = qobject_cast<QComboBox*>(widget)) {
            return new NamedComboBoxAccessible(comboBox);
        }
        break;
    }
    return nullptr;
}

void expose(QWidget& widget, Kind kind) {
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
    widget.setProperty(kindProperty, static_cast<int>(kind));
    // With assistive technologies listening, Qt may have made the widget's interface already:
    // drop it so the next query makes ours.
    if (QAccessibleInterface* existing = QAccessible::queryAccessibleInterface(&widget);
        existing && !dynamic_cast<NamedComboBoxAccessible*>(existing)) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
    }
}

} // namespace

void exposeComboBoxByName(QComboBox& comboBox) {
    expose(comboBox, Kind::namedComboBox);
}

} // namespace Vellicor
