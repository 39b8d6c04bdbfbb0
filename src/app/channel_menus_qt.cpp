/*
 * Keeps a channel menu and the string it sets in step, and adds a "custom" entry for a map that is
 * none of the menu's items. The free map's text is stored as a dynamic property on the combo box.
 * bind_channel_menu's handler reads that property back when "custom" is chosen, and
 * show_map_in_menu stores it before switching the menu, so the change signal then writes it into
 * the value.
 */
#include "app/channel_menus_qt.h"

#include <QComboBox>
#include <QVariant>

namespace qz {
namespace {

constexpr const char* kFreeMapProperty = "freeMap";

}  // namespace

// The handler holds a reference to value, so value must outlive the menu, whose destruction ends
// the connection.
void bind_channel_menu(QComboBox* menu, std::string& value) {
    QObject::connect(menu, &QComboBox::currentTextChanged, menu,
                     [menu, &value](const QString& text) {
                         if (text == QLatin1String(kCustomMapText)) {
                             value = menu->property(kFreeMapProperty).toString().toStdString();
                             return;
                         }
                         value = text.toStdString();
                         // A preset chosen: the free map is no longer offered.
                         const int custom = menu->findText(QLatin1String(kCustomMapText));
                         if (custom >= 0) menu->removeItem(custom);
                     });
}

void show_map_in_menu(QComboBox* menu, const std::string& text) {
    const QString t = QString::fromStdString(text);
    if (menu->findText(t) >= 0) {
        menu->setCurrentText(t);
        return;
    }
    // Stored before the switch below, so that the handler reads the new map.
    menu->setProperty(kFreeMapProperty, t);
    if (menu->findText(QLatin1String(kCustomMapText)) < 0) {
        menu->addItem(QLatin1String(kCustomMapText));
    }
    if (menu->currentText() == QLatin1String(kCustomMapText)) {
        // Already showing "custom": no change signal, so set the value here.
        Q_EMIT menu->currentTextChanged(menu->currentText());
    } else {
        menu->setCurrentText(QLatin1String(kCustomMapText));
    }
}

}  // namespace qz
