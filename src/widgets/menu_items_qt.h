#pragma once
// A menu's items as a screen reader acts on them: through the accessibility
// bridge an item's action selects it in the menu's closed list, which Qt's
// menu ignores; here that selection chooses the item, as a click in the open
// list does.

class QComboBox;
class QWidget;

namespace qz {

void choose_on_item_action(QComboBox* menu);

// The same for every menu inside `root`.
void choose_on_item_action_within(QWidget* root);

}  // namespace qz
