#pragma once

#include <QString>
#include <vector>

class QAbstractButton;
class QWidget;

namespace Vellicor {

// Shows a row of checkable buttons to assistive technologies as a page-tab list, which Qt gives
// only to its own tab bar: each button a page tab, selected while checked, whose action ("Press")
// clicks it, the same path as the pointer and the keyboard. Call once the buttons are children of
// list.
void exposeAsPageTabs(QWidget& list, const QString& name, const std::vector<QAbstractButton*>& tabs);

} // namespace Vellicor
