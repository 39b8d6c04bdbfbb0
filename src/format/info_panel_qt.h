#pragma once
// The Player's file-information panel (left column of the Player tab).

#include "app/main_window_qt.h"

namespace qz {

struct AppContext;

void build_info_panel(AppContext& ctx, MainWindow& window);

}  // namespace qz
