#pragma once

class QComboBox;

namespace Vellicor {

// Names a combo box by its accessible name (its label), as a screen reader expects. On Linux Qt
// names a combo box by its current text, so a reader says "Show Response" where it should say
// "Action"; the current text stays the combo box's value. Its popup list, its action (which opens
// and closes the list as a click does) and its state stay as Qt gives them.
void exposeComboBoxByName(QComboBox& comboBox);

} // namespace Vellicor
