#include "widgets/menu_items_qt.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QList>
#include <QPointer>
#include <QTimer>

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

namespace {

// One menu now, the next in the next turn (events posted while posted events
// are handled wait for the next turn, so the window answers in between).
void choose_one_then_next(QWidget* root, QList<QPointer<QComboBox>> menus) {
    while (!menus.isEmpty()) {
        const QPointer<QComboBox> menu = menus.takeFirst();
        if (!menu) continue;
        choose_on_item_action(menu);
        break;
    }
    if (menus.isEmpty()) return;
    QTimer::singleShot(0, root, [root, menus] { choose_one_then_next(root, menus); });
}

}  // namespace

void choose_on_item_action_soon(QWidget* root) {
    QList<QPointer<QComboBox>> menus;
    for (QComboBox* menu : root->findChildren<QComboBox*>()) menus.append(menu);
    QTimer::singleShot(0, root, [root, menus] { choose_one_then_next(root, menus); });
}

}  // namespace qz
