#include "widgets/menu_items_qt.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QItemSelectionModel>

namespace qz {

void choose_on_item_action(QComboBox* menu) {
    QAbstractItemView* list = menu->view();
    if (!list || !list->selectionModel()) return;
    QObject::connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, menu,
                     [menu, list](const QItemSelection& selected) {
                         // While the list is open, the pointer and the arrow
                         // keys move the selection; only a click or Return
                         // chooses, as ever.
                         if (list->isVisible() || selected.indexes().isEmpty()) return;
                         const int row = selected.indexes().first().row();
                         if (row == menu->currentIndex()) return;
                         menu->setCurrentIndex(row);
                         emit menu->activated(row);
                     });
}

void choose_on_item_action_within(QWidget* root) {
    for (QComboBox* menu : root->findChildren<QComboBox*>()) choose_on_item_action(menu);
}

}  // namespace qz
