#pragma once
// The widgets of the three tabs (besides the Player's file-information panel)
// and their wiring to the handlers.

#include "app/context.h"
#include "app/main_window_qt.h"
#include "app/ui_bridge_qt.h"

namespace qz {

void build_main_widgets(AppContext& ctx, MainWindow& window, QtUiBridge& bridge);

}  // namespace qz
