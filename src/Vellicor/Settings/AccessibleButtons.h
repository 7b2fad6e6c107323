#pragma once

#include <QString>
#include <vector>

class QAbstractButton;
class QWidget;

namespace Vellicor::AccessibleButtons {

// How assistive technologies see our checkable buttons. Qt's own interface shows any checkable
// button as a check box whose "Toggle" action only flips the check state: the pages here act on
// `clicked`, so a screen reader's toggle changed the look and nothing else. These interfaces make
// the action a click, the same path as the pointer and the keyboard.

// `list` becomes a page-tab list with this name, and each of `tabs` (checkable buttons, the
// checked one showing the selected page) a page tab, selected while checked, whose action
// ("Press") clicks it. Call once the buttons are children of `list`.
void exposeAsPageTabs(QWidget& list, const QString& name, const std::vector<QAbstractButton*>& tabs);

// A check box or radio button keeps its role; its action ("Toggle") clicks it.
void exposeActionAsClick(QAbstractButton& button);

} // namespace Vellicor::AccessibleButtons
