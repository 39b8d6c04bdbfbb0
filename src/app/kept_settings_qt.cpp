/*
 * Copies kept settings into the Settings tab's widgets at start-up. Widgets are found by object
 * name under the main window's root, and a missing widget is skipped.
 */
#include "app/kept_settings_qt.h"

#include <QComboBox>
#include <QLineEdit>
#include <string>

#include "app/channel_menus_qt.h"
#include "app/main_window_qt.h"
#include "base/context.h"
#include "output/persistent_settings.h"
#include "output/settings_save.h"

namespace qz {

void show_kept_settings(AppContext& ctx, MainWindow& window, const KeptSettings& kept) {
    QWidget* root = window.root;
    // A free map (from the Speakers window's editor) is none of the menu's
    // entries; the menu shows it as "custom".
    const struct {
        const char* menu;
        int channels;
        const std::vector<int>& map;
    } menus[] = {{"option0", 2, kept.map2}, {"option1", 4, kept.map4}, {"option3", 6, kept.map6}};
    for (const auto& m : menus) {
        auto* menu = root->findChild<QComboBox*>(m.menu);
        const std::string text = map_menu_text(m.map);
        // A kept map that is already one of the menu's entries is left alone.
        if (menu && !is_menu_entry(m.channels, text)) show_map_in_menu(menu, text);
    }
    // A zero length means no override, so the entry stays empty.
    if (kept.manual_header != 0) {
        if (auto* entry = root->findChild<QLineEdit*>("entryoverride")) {
            entry->setText(QString::number(kept.manual_header));
        }
    }
    // An empty folder leaves the label's own text in place.
    if (!kept.output_folder.empty()) {
        ctx.ui->set_text("labeldirbutton",
                         "Custom .qolm output directory: \n" + kept.output_folder);
    }
}

}  // namespace qz
