#pragma once
// The dark and the light look, and the theme toggle `ombrel`.

#include "app/context.h"
#include "app/main_window_qt.h"

namespace qz {

// The look set once at start-up, before the tabs are added.
void apply_initial_look(AppContext& ctx, MainWindow& window);
// The theme toggle: dark when `ombrelvar` was 0, light when it was 1.
void ombrel(AppContext& ctx, MainWindow& window);

}  // namespace qz
