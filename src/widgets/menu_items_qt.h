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

// The same, each menu in a turn of the event loop of its own: a menu's list
// is made on first use, and making the lists of a whole window at once holds
// the window's thread up for tens of milliseconds as it opens.
void choose_on_item_action_soon(QWidget* root);

}  // namespace qz
