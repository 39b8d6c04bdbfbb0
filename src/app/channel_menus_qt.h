#pragma once
// The Settings tab's three channel menus. Each offers its fixed entries; a
// free map applied from the Speakers window shows there as "custom" while the
// menu's value holds the map itself, so that Save puts it in force like any
// entry.

#include <string>

class QComboBox;

namespace qz {

inline constexpr const char* kCustomMapText = "custom";

// Keeps `value` in step with the menu; choosing "custom" brings back the
// last free map shown in it.
void bind_channel_menu(QComboBox* menu, std::string& value);

// Shows the map text `text` (an entry, or a free map as "[2,1,3,4]") in the
// menu, and so in its value.
void show_map_in_menu(QComboBox* menu, const std::string& text);

}  // namespace qz
