#pragma once

#include <QAccessible>
#include <QColor>
#include <QFont>
#include <QString>

class QHBoxLayout;
class QLabel;
class QPalette;
class QWidget;

namespace Vellicor::OnboardingStyle {

// The setup window's colours, from the widget's palette, so they follow the desktop's theme.
QColor primaryColor(const QPalette& palette, qreal opacity = 1.0);
// Secondary texts: the text colour, lighter (still readable on the window colour).
QColor secondaryColor(const QPalette& palette);
QColor accentColor(const QPalette& palette, qreal opacity = 1.0);
QColor successColor();

// The application's font at a pixel size (the setup window's measures are in pixels).
QFont font(int pixelSize, QFont::Weight weight = QFont::Normal);

// A label in the given font and colour, wrapping onto as many lines as it needs.
QLabel* makeText(const QString& text, int pixelSize, QFont::Weight weight, const QColor& color,
                 Qt::Alignment alignment, QWidget* parent = nullptr);

// A row that centres the widget at its fixed width. Unlike an alignment flag, the row asks the
// widget's height for that width, so texts that wrap inside it get all their lines.
QHBoxLayout* centered(QWidget* widget);

// Makes the widget one element for assistive technologies, with this role and name; its child
// widgets are hidden from them (a sentence set word by word reads as one sentence). Call before
// the widget is first shown.
void setAccessibleSummary(QWidget& widget, QAccessible::Role role, const QString& name);

} // namespace Vellicor::OnboardingStyle
