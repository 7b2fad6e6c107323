/*
 * Colour, font and label helpers for the setup pages, and a way to expose a widget to assistive
 * technologies as a single element. setAccessibleSummary tags the widget with a role property and,
 * on its first call, installs an accessibility factory. For any widget carrying that property, the
 * factory builds a SummaryAccessible that reports no children; for every other object it returns
 * null.
 */
#include "Vellicor/Onboarding/OnboardingStyle.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QWidget>

namespace Vellicor::OnboardingStyle {

namespace {

// The factory looks for this dynamic property, which holds the accessibility role as an int.
constexpr const char* summaryRoleProperty = "vellicorAccessibleSummaryRole";
constexpr qreal secondaryOpacity = 0.6;

class SummaryAccessible final : public QAccessibleWidget {
public:
    SummaryAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}
    // With no children reported, the widget's child widgets stay out of the accessibility tree.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
};

// A null return leaves the object to Qt's other factories and its default interfaces.
QAccessibleInterface* summaryFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) {
        return nullptr;
    }
    // The property is invalid on widgets never passed to setAccessibleSummary.
    const QVariant role = widget->property(summaryRoleProperty);
    if (!role.isValid()) {
        return nullptr;
    }
    return new SummaryAccessible(widget, static_cast<QAccessible::Role>(role.toInt()));
}

} // namespace

QColor primaryColor(const QPalette& palette, qreal opacity) {
    QColor color = palette.color(QPalette::WindowText);
    // The palette colour's own alpha is replaced, not multiplied.
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

QColor secondaryColor(const QPalette& palette) {
    // The text colour at alpha 0.6.
    return primaryColor(palette, secondaryOpacity);
}

QColor accentColor(const QPalette& palette, qreal opacity) {
    QColor color = palette.color(QPalette::Highlight);
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

QColor successColor() {
    return QColor(0x1e, 0x8e, 0x3e);
}

QFont font(int pixelSize, QFont::Weight weight) {
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QLabel* makeText(const QString& text, int pixelSize, QFont::Weight weight, const QColor& color,
                 Qt::Alignment alignment, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Plain text, so markup in the string is shown as written.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(alignment);
    label->setFont(font(pixelSize, weight));
    QPalette palette = label->palette();
    // QLabel draws its text in the WindowText role.
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

QHBoxLayout* centered(QWidget* widget) {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    // Equal stretches on both sides centre the widget.
    row->addStretch(1);
    row->addWidget(widget);
    row->addStretch(1);
    return row;
}

void setAccessibleSummary(QWidget& widget, QAccessible::Role role, const QString& name) {
    // A function-local static is initialised once, so the factory is installed only on the first
    // call.
    static const bool installed = [] {
        QAccessible::installFactory(summaryFactory);
        return true;
    }();
    (void)installed;
    // The role is stored before the query below, so the next interface Qt builds for this widget
    // comes from the summary factory.
    widget.setProperty(summaryRoleProperty, static_cast<int>(role));
    // Qt may have made the widget's interface already (when it was parented, with assistive
    // technologies listening): drop that one so the next query makes the summary.
    QAccessibleInterface* existing = QAccessible::queryAccessibleInterface(&widget);
    // An interface that is already a SummaryAccessible is kept.
    if (existing && !dynamic_cast<SummaryAccessible*>(existing)) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
    }
    // The name is set last, so the summary interface reports it.
    widget.setAccessibleName(name);
}

} // namespace Vellicor::OnboardingStyle
